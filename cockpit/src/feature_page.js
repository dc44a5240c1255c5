// SPDX-License-Identifier: MIT
// A tab of settings and readings: the described features the utility shows
// on this page, in its group boxes, read one per stage.

import { h, uid } from "./dom.js";
import { FeatureView } from "./feature_view.js";
import { Sequence } from "./sequence.js";

// Group boxes whose values the utility reads again on a "Get" button.
const GET_GROUPS = new Set(["Power Type", "GPI"]);

export class FeaturePage {
    constructor(app, name, features, timing) {
        this.app = app;
        this.name = name;
        this.views = features.map(feature => new FeatureView(feature, app));
        this.byName = new Map(this.views.map(view => [view.feature.name, view]));
        let pollIndex = 0;
        const polled = (timing.poll || []).map(name => this.byName.get(name)).filter(Boolean);
        const poll = polled.length ? async () => {
            await polled[pollIndex % polled.length].read();
            pollIndex++;
        } : null;
        this.sequence = new Sequence(this, timing, this.views.map(view => () => view.read()), poll);
        this.resetOnLoadDefault = true;
    }

    render(panel) {
        const groups = new Map();
        for (const view of this.views) {
            const key = view.feature.group || view.feature.title;
            if (!groups.has(key))
                groups.set(key, []);
            groups.get(key).push(view);
        }
        const cards = [];
        for (const [caption, views] of groups) {
            const bodies = views.map(view => view.render()).filter(Boolean);
            if (bodies.length === 0)
                continue;
            if (GET_GROUPS.has(caption)) {
                bodies.push(h("div", { class: "krm-actions" },
                              h("button", { class: "pf-c-button pf-m-secondary", type: "button",
                                            onclick: () => views.forEach(view => view.read()) }, "Get")));
            }
            const titleId = uid("group");
            // Long value texts (the low-battery levels) get the whole width.
            const long = views.some(view => view.feature.fields.some(field =>
                (field.values || []).some(v => (v.item || v.readout || "").length > 20)));
            cards.push(h("section", { class: `pf-c-card pf-m-compact krm-group${long ? " krm-wide" : ""}`,
                                      role: "group", "aria-labelledby": titleId },
                         h("div", { class: "pf-c-card__title" }, h("h2", { class: "krm-group-title", id: titleId }, caption)),
                         h("div", { class: "pf-c-card__body" }, bodies)));
        }
        panel.append(h("div", { class: "krm-cards" }, cards));
        this.connectorRules();
    }

    // A feature the page reads but does not show, whose fields name shared
    // connectors ("cn5"), decides which rows those connectors' captions
    // ("WWAN1 (CN5) :") show: the rows of the feature named by the mode read
    // ("wwan"), else the others; rows of the same field name elsewhere (the
    // SIM of WWAN1) follow the row they belong to. A failed read changes nothing.
    connectorRules() {
        for (const view of this.views) {
            if (view.rows.length > 0 || view.feature.settable)
                continue;
            const rules = view.feature.fields.map(field => ({ field, rows: this.rowsOn(`(${field.name.toUpperCase()})`) }))
                .filter(rule => rule.rows.length > 0);
            if (rules.length)
                view.onRead = reply => rules.forEach(rule => this.applyConnector(rule, reply));
        }
    }

    rowsOn(tag) {
        const rows = [];
        for (const view of this.views) {
            for (const field of view.feature.fields) {
                if (field.caption && field.caption.includes(tag))
                    rows.push({ view, field });
            }
        }
        return rows;
    }

    applyConnector(rule, reply) {
        const code = (reply.codes || {})[rule.field.key];
        const entry = (rule.field.values || []).find(v => v.code === code);
        if (!entry)
            return;
        const modes = new Set((rule.field.values || []).map(v => v.json));
        const named = rule.rows.some(r => r.view.feature.name === entry.json);
        for (const { view, field } of rule.rows) {
            const name = view.feature.name;
            const shown = name === entry.json || (!modes.has(name) && !named);
            view.rowOf.get(field.name).hidden = !shown;
            if (!modes.has(name))
                continue;
            for (const other of this.views) {
                const row = other.rowOf.get(field.name);
                if (row && !rule.rows.some(r => r.view === other))
                    row.hidden = !shown;
            }
        }
    }

    start() { this.sequence.start(); }
    reset() { this.sequence.reset(); }
}
