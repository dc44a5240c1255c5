// SPDX-License-Identifier: MIT
// One group of the utility's page as a PatternFly card: for each field its
// caption, the read-out of the MCU's value and, where it can be set, a
// selector; one Set button per feature. Everything comes from the feature
// table the session describes.

import { h, uid, setText } from "./dom.js";
import { readout, items, FAILED } from "./format.js";

// Why a Set stays off until the feature has been read once: a Set sends only
// what was changed, and nothing can be changed from values never shown.
export const NOT_READ_REASON = "Not read from the MCU yet: Set is off until a read succeeds (tried again every second).";

const TIME_PARTS = [
    { caption: "Hour :", max: 23 },
    { caption: "Min :", max: 59 },
    { caption: "Sec :", max: 59 },
];

function selectFor(captionText, list, initial) {
    const select = h("select", { class: "pf-c-form-control krm-select", "aria-label": captionText });
    for (const item of list)
        select.append(h("option", { value: JSON.stringify(item.value) }, item.text));
    const index = list.findIndex(item => item.value === initial);
    select.selectedIndex = index >= 0 ? index : 0;
    return select;
}

function output(labelId) {
    return h("output", { class: "krm-readout", "aria-labelledby": labelId, role: "status", "aria-live": "off" });
}

export class FeatureView {
    constructor(feature, app) {
        this.feature = feature;
        this.app = app;
        this.outputs = [];    // [{field, element, part}]
        this.inputs = [];     // [{field, read()}]
        this.rows = [];
        this.rowOf = new Map();   // field name -> its row
        this.onRead = null;       // (reply) after every successful read
        this.readOnce = false;    // a read has succeeded since the page was built
        this.setButtons = [];     // [{button, reason}]
    }

    // The feature's rows, each of its Set buttons after the last row of the
    // fields it sets, as the utility places them.
    render() {
        const buttons = this.buttonsDescribed();
        const after = new Map(buttons.map(b => [b.fields[b.fields.length - 1], b]));
        const rows = [];
        for (const field of this.feature.fields) {
            if (field.caption === null || field.caption === undefined)
                continue;
            rows.push(...(field.kind === "time" ? this.timeRows(field) : [this.row(field)]));
            const button = after.get(field.name);
            if (button)
                rows.push(this.setButton(button));
        }
        for (const input of this.inputs)
            this.app.registerSetControl(input.element);
        this.rows = rows;
        if (rows.length === 0)
            return null;     // read for the page, shown nowhere (the slot mode)
        return h("div", { class: "krm-feature", "data-feature": this.feature.name }, h("div", { class: "krm-rows" }, rows));
    }

    // The session names each button's caption, fields and report texts; a
    // settable feature it gives none gets one Set for all its fields.
    buttonsDescribed() {
        if (!this.feature.settable)
            return [];
        const shown = this.feature.fields.filter(f => f.settable && f.caption).map(f => f.name);
        const described = (this.feature.buttons || []).filter(b => b.fields && b.fields.some(f => shown.includes(f)));
        if (described.length || !shown.length)
            return described.map(b => ({ ...b, fields: b.fields.filter(f => shown.includes(f)) }));
        return [{ caption: "Set", fields: shown, success: `Set ${this.feature.title} success.`,
                  failure: `Set ${this.feature.title} failed!!!` }];
    }

    setButton(described) {
        const reasonId = uid("reason");
        const reason = h("span", { class: "krm-set-reason", id: reasonId }, NOT_READ_REASON);
        const button = h("button", { class: "pf-c-button pf-m-secondary krm-set", type: "button",
                                     "aria-describedby": reasonId,
                                     onclick: () => this.set(described, button) }, described.caption);
        button.dataset.unread = "1";
        button.dataset.reason = reasonId;
        this.setButtons.push({ button, reason });
        this.app.registerSetControl(button);
        return h("div", { class: "krm-actions", "data-fields": described.fields.join(" ") }, reason, button);
    }

    // The Set buttons follow whether the feature has been read (and the
    // account may set at all: App.enable).
    showReadState() {
        for (const { button, reason } of this.setButtons) {
            button.dataset.unread = this.readOnce ? "0" : "1";
            reason.hidden = this.readOnce;
            this.app.enable(button);
        }
    }

    row(field) {
        const labelId = uid("label");
        const out = output(labelId);
        this.outputs.push({ field, element: out });
        let select = null;
        const list = field.settable ? items(field) : null;
        if (list) {
            select = selectFor(field.caption, list, field.initial);
            const input = { field, element: select, read: () => JSON.parse(select.value), dirty: false,
                            show: (reply) => choose(select, itemValue(field, reply)) };
            select.addEventListener("change", () => { input.dirty = true; });
            this.inputs.push(input);
        }
        const row = h("div", { class: "krm-row", "data-field": field.name },
                      h("span", { class: "krm-caption", id: labelId }, field.caption),
                      out, select);
        this.rowOf.set(field.name, row);
        return row;
    }

    timeRows(field) {
        const parts = [];
        const selects = [];
        TIME_PARTS.forEach((part, index) => {
            const labelId = uid("label");
            const out = output(labelId);
            this.outputs.push({ field, element: out, part: index });
            let select = null;
            if (field.settable) {
                const list = [];
                for (let n = 0; n <= part.max; n++)
                    list.push({ text: String(n), value: n });
                select = selectFor(part.caption, list, 0);
                selects.push(select);
            }
            parts.push(h("span", { class: "krm-time-part" },
                         h("span", { class: "krm-caption", id: labelId }, part.caption), out, select));
        });
        if (selects.length) {
            const element = selects[0];
            const two = n => String(n).padStart(2, "0");
            const input = { field, element, dirty: false,
                            read: () => selects.map(s => two(JSON.parse(s.value))).join(":"),
                            show: (reply) => {
                                const parts = String(itemValue(field, reply) ?? "").split(":");
                                if (parts.length === 3)
                                    parts.forEach((p, i) => choose(selects[i], Number(p)));
                            } };
            selects.forEach(s => s.addEventListener("change", () => { input.dirty = true; }));
            this.inputs.push(input);
            selects.slice(1).forEach(s => this.app.registerSetControl(s));
        }
        return [h("div", { class: "krm-row krm-time", "data-field": field.name },
                  h("span", { class: "krm-caption" }, field.caption), h("span", { class: "krm-time-parts" }, parts))];
    }

    // Shows a get reply (or null after a failed read: "?" everywhere). The
    // selectors follow the values read, as the utility's do, unless the user
    // has changed them since, so a Set changes only what was changed.
    show(reply) {
        if (reply) {
            for (const input of this.inputs) {
                if (!input.dirty)
                    input.show(reply);
            }
        }
        for (const { field, element, part } of this.outputs) {
            let text = readout(field, this.feature, reply);
            if (part !== undefined)
                text = text === FAILED ? FAILED : timePart(text, part);
            setText(element, text);
        }
    }

    async read() {
        try {
            const reply = await this.app.session.request("get", { feature: this.feature.name });
            this.show(reply);
            if (!this.readOnce) {
                this.readOnce = true;
                this.showReadState();
            }
            if (this.onRead)
                this.onRead(reply);
            return true;
        } catch {
            this.show(null);
            if (!this.readOnce)
                this.readAgainSoon();
            return false;
        }
    }

    // A feature never read is read again every second while its tab is in
    // view, as the utility does, so its Set comes on once the MCU answers.
    readAgainSoon() {
        clearTimeout(this.retry);
        this.retry = setTimeout(() => {
            const page = this.app.current;
            if (!this.readOnce && page && page.views && page.views.includes(this) &&
                document.visibilityState === "visible")
                this.read();
        }, 1000);
    }

    // Sends only the selectors the user changed; the session merges them into
    // a fresh read, so a value another program set since stays. With nothing
    // changed nothing is sent: the feature is read again instead.
    async set(described, button) {
        if (!this.readOnce) {
            this.app.report(`${described.failure} (${NOT_READ_REASON})`, "danger");
            return;
        }
        const inputs = this.inputs.filter(input => described.fields.includes(input.field.name) && input.dirty);
        if (inputs.length === 0) {
            const read = await this.read();
            this.app.report(read ? "Nothing was changed, so nothing was sent; the values shown are the MCU's."
                                 : `${described.failure} (the MCU's values could not be read)`, read ? "" : "danger");
            return;
        }
        const values = {};
        for (const input of inputs)
            values[input.field.key] = input.read();
        button.disabled = true;
        try {
            const reply = await this.app.session.request("set", { feature: this.feature.name, values });
            for (const input of inputs)
                input.dirty = false;
            this.show(reply.read_error ? null : reply);
            this.app.report(described.success, "success");
        } catch (error) {
            this.app.report(`${described.failure} (${error.message})`, "danger");
        } finally {
            this.app.enable(button);
        }
    }
}

// What a selector holds for the value a reply gives: a choice's JSON value
// by its code, a number as it is, a time of day as its text.
function itemValue(field, reply) {
    const code = (reply.codes || {})[field.key];
    if (field.kind === "choice") {
        const entry = (field.values || []).find(v => v.code === code);
        return entry ? (entry.json ?? entry.code) : undefined;
    }
    if (field.kind === "time") {
        const value = reply.value;
        return value !== null && typeof value === "object" ? value[field.key] : value;
    }
    return code;
}

function choose(select, value) {
    if (value === undefined)
        return;
    const text = JSON.stringify(value);
    const index = [...select.options].findIndex(o => o.value === text);
    if (index >= 0)
        select.selectedIndex = index;
}

function timePart(text, part) {
    const pieces = text.split(":");
    if (pieces.length !== 3)
        return text;
    return String(Number(pieces[part]));
}
