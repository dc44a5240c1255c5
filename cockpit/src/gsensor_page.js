// SPDX-License-Identifier: MIT
// The G-Sensor tab: one register read or written by its selector, the table
// of every register with its value, and X / Y / Z refreshed while in view.

import { h, uid, setText } from "./dom.js";
import { byteText, hexByte, FAILED } from "./format.js";
import { Sequence } from "./sequence.js";

const INITIAL_REGISTER = 45;   // POWER_CTL, as the utility starts
const INITIAL_VALUE = "0A";
// The utility's table names the registers no one may touch in one row.
const RESERVED = { address: null, number: "1~28", name: "Reserved", access: "", description: "Reserved; do not access" };

export class GSensorPage {
    constructor(app, name, gsensor, timing) {
        this.app = app;
        this.name = name;
        this.registers = (gsensor && gsensor.registers) || [];
        // Captions and report texts of Read, Write and Refresh, by action.
        this.buttons = new Map(((gsensor && gsensor.buttons) || []).map(b => [b.action, b]));
        this.sequence = new Sequence(this, timing,
                                     [() => this.firstWrite(), () => this.readOne(), () => this.refresh()],
                                     () => this.readAxes());
        this.resetOnLoadDefault = false;
    }

    render(panel) {
        const selectable = this.registers.filter(r => r.item);
        this.select = h("select", { class: "pf-c-form-control krm-select krm-register", "aria-label": "G-Sensor Reg Index :" },
                        selectable.map(r => h("option", { value: String(r.address) }, r.item)));
        const initial = selectable.findIndex(r => r.address === INITIAL_REGISTER);
        this.select.selectedIndex = Math.max(0, initial);
        const readId = uid("label");
        this.readOut = h("output", { class: "krm-readout krm-narrow", "aria-label": "G-Sensor data" });
        this.input = h("input", { class: "pf-c-form-control krm-hex", type: "text", value: INITIAL_VALUE,
                                  "aria-label": "Ex : 0xFF or FF", autocomplete: "off", spellcheck: "false" });
        const readButton = h("button", { class: "pf-c-button pf-m-secondary", type: "button", id: readId,
                                         onclick: () => this.readOne() }, this.text("read", "caption", "Read"));
        const writeButton = h("button", { class: "pf-c-button pf-m-secondary", type: "button",
                                          onclick: () => this.write() }, this.text("write", "caption", "Write"));
        this.app.registerSetControl(writeButton);
        this.app.registerSetControl(this.input);
        const refresh = h("button", { class: "pf-c-button pf-m-secondary", type: "button",
                                      onclick: () => this.refresh() }, this.text("refresh", "caption", "Refresh"));
        this.axes = ["DATAX :", "DATAY :", "DATAZ :"].map(caption => {
            const id = uid("label");
            const out = h("output", { class: "krm-readout", "aria-labelledby": id });
            return { caption, id, out };
        });
        this.tbody = h("tbody");
        const table = h("table", { class: "pf-c-table pf-m-compact krm-registers", role: "grid", "aria-label": "G-Sensor registers" },
                        h("thead", {}, h("tr", {}, ["Num", "Name", "Type", "Value", "Description"].map(c => h("th", { scope: "col" }, c)))),
                        this.tbody);
        panel.append(h("div", { class: "krm-cards" },
            h("section", { class: "pf-c-card pf-m-compact krm-group krm-wide", role: "group", "aria-label": "G-Sensor" },
              h("div", { class: "pf-c-card__body" },
                h("div", { class: "krm-toolbar" },
                  h("label", { class: "krm-caption" }, "G-Sensor Reg Index :"), this.select,
                  readButton, this.readOut, writeButton, this.input,
                  h("span", { class: "krm-hint", "aria-hidden": "true" }, "Ex : 0xFF or FF")),
                h("div", { class: "krm-gsensor" },
                  h("div", { class: "krm-table-wrap" }, table),
                  h("div", { class: "krm-axes" }, refresh,
                    this.axes.map(a => h("div", { class: "krm-row" }, h("span", { class: "krm-caption", id: a.id }, a.caption), a.out))))))));
        this.app.registerSetControl(this.select, false);
    }

    register() { return Number(this.select.value); }

    text(action, member, fallback) {
        const button = this.buttons.get(action);
        return (button && button[member]) || fallback;
    }

    // The utility's start writes 0A into POWER_CTL (measuring on) once; a
    // line that comes back reads the page again without writing.
    async firstWrite() {
        if (this.written || !this.app.canSet)
            return;
        this.written = true;
        await this.write();
    }

    async readOne() {
        try {
            const reply = await this.app.session.request("gsensor-read", { register: this.register(), count: 1 });
            setText(this.readOut, byteText(reply.bytes[0] ?? 0));
        } catch {
            setText(this.readOut, FAILED);
        }
    }

    async write() {
        try {
            await this.app.session.request("gsensor-write", { register: this.register(), bytes: [hexByte(this.input.value)] });
            this.app.report(this.text("write", "success", ""), "success");
        } catch (error) {
            this.app.report(`${this.text("write", "failure", "")} (${error.message})`, "danger");
        }
    }

    async refresh() {
        this.tbody.replaceChildren();
        const values = new Map();
        try {
            for (const [start, count] of [[0, 1], [29, 29]]) {
                const reply = await this.app.session.request("gsensor-read", { register: start, count });
                for (let i = 0; i < count; i++)
                    values.set(start + i, reply.bytes[i] ?? 0);
            }
        } catch (error) {
            this.app.report(`${this.text("refresh", "failure", "")} (${error.message})`, "danger");
            return;
        }
        const rows = [];
        for (const r of this.registers) {
            rows.push(r);
            if (r.address === 0)
                rows.push(RESERVED);
        }
        for (const r of rows) {
            const value = values.has(r.address) ? byteText(values.get(r.address)) : "";
            this.tbody.append(h("tr", {},
                                h("td", { "data-label": "Num" }, r.number ?? String(r.address)),
                                h("td", { "data-label": "Name" }, r.name),
                                h("td", { "data-label": "Type" }, r.access),
                                h("td", { "data-label": "Value", class: "krm-mono" }, value),
                                h("td", { "data-label": "Description" }, r.description)));
        }
        this.app.report(this.text("refresh", "success", ""), "success");
    }

    async readAxes() {
        try {
            const reply = await this.app.session.request("gsensor-axes");
            [reply.x, reply.y, reply.z].forEach((v, i) => setText(this.axes[i].out, String(v)));
        } catch {
            // a failed reading leaves the last texts
        }
    }

    start() { this.sequence.start(); }
    reset() { this.sequence.reset(); }
}
