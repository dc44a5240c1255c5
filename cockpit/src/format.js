// SPDX-License-Identifier: MIT
// Value texts as the utility shows them, from the feature table that the
// session describes: a choice's read-out text, a number through the
// utility's format, "Undefined" for a code outside the table, "?" for a
// failed read.

export const FAILED = "?";
export const UNDEFINED = "Undefined";

// The printf subset the utility's formats use: %d, %0Nd, %c, %N.Mf, %s, %%.
export function printf(format, value) {
    return format.replace(/%(0?)(\d*)(?:\.(\d+))?([dcfs%])/g, (all, zero, width, precision, conversion) => {
        let text;
        switch (conversion) {
        case "%": return "%";
        case "d": text = String(Math.trunc(Number(value))); break;
        case "c": text = String.fromCharCode(Number(value)); break;
        case "f": text = Number(value).toFixed(precision === undefined ? 6 : Number(precision)); break;
        default: text = String(value);
        }
        const pad = zero && conversion !== "s" ? "0" : " ";
        if (width && text.length < Number(width)) {
            if (pad === "0" && text.startsWith("-"))
                text = "-" + text.slice(1).padStart(Number(width) - 1, "0");
            else
                text = text.padStart(Number(width), pad);
        }
        return text;
    });
}

// A field's JSON value in a get reply: a one-field feature's value is the
// value itself, a larger one's an object by key.
function valueOf(field, reply) {
    const value = reply.value;
    if (value !== null && typeof value === "object" && !Array.isArray(value))
        return value[field.key];
    return value;
}

// The read-out text of one field from a get (or set) reply; null reply: the
// read failed.
export function readout(field, feature, reply) {
    if (!reply)
        return FAILED;
    const code = (reply.codes || {})[field.key];
    const value = valueOf(field, reply);
    if (code === undefined || code === null)
        return value === undefined || value === null ? FAILED : String(value);
    switch (field.kind) {
    case "choice": {
        const entry = (field.values || []).find(v => v.code === code);
        return entry ? (entry.readout ?? entry.text ?? String(code)) : UNDEFINED;
    }
    case "number":
        // Texts the session already made (a PCB letter) stand as they are.
        if (typeof value === "string" || typeof code !== "number")
            return String(value ?? code);
        if (!field.format)
            return String(code);
        // Millivolts (a key ending in _mv) are shown in volts.
        return printf(field.format, /_mv$/.test(feature.key || "") && /f/.test(field.format) ? code / 1000 : code);
    default:
        return value === undefined || value === null ? String(code) : String(value);
    }
}

// The selector's items: [{text, value}] in the utility's order; `value` is
// what a set sends for the field.
export function items(field) {
    if (field.kind === "choice")
        return (field.values || []).map(v => ({ text: v.item ?? v.text, value: v.json ?? v.code }));
    if (field.kind === "number" && field.min !== undefined && field.max !== undefined && field.max - field.min <= 1000) {
        const list = [];
        for (let n = field.min; n <= field.max; n++)
            list.push({ text: String(n), value: n });
        return list;
    }
    return null;
}

// The line the Event list shows for one alarm text, with the time the
// session stamped it with, in the board's own local time.
export function eventLine(time, text) {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,3}))?/.exec(time || "");
    let stamp;
    if (m) {
        stamp = `${m[1]}/${m[2]}/${m[3]} ${m[4]}:${m[5]}:${m[6]}:${(m[7] || "0").padEnd(3, "0")}`;
    } else {
        const d = new Date();
        const two = n => String(n).padStart(2, "0");
        stamp = `${d.getFullYear()}/${two(d.getMonth() + 1)}/${two(d.getDate())} ` +
            `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}:${String(d.getMilliseconds()).padStart(3, "0")}`;
    }
    return `${stamp} ==> ${text}`;
}

// The G-sensor write box: every character keeps its hexadecimal place, one
// that is not a digit adds nothing ("0xFF" and "FF" are both 255); at most
// seven characters count, the low 8 bits are written.
export function hexByte(text) {
    const digits = "0123456789ABCDEF";
    const s = text.slice(0, 7);
    let value = 0;
    for (let k = 0; k < s.length; k++) {
        const d = digits.indexOf(s[k].toUpperCase());
        if (d >= 0)
            value += d * 16 ** (s.length - 1 - k);
    }
    return value & 0xFF;
}

export function byteText(byte) {
    return byte.toString(16).toUpperCase().padStart(2, "0") + " ";
}
