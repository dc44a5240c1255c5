// SPDX-License-Identifier: MIT
// A tab of settings and readings: the described features the utility shows
// on this page, in its group boxes, read one per stage.

import { h, uid } from "./dom.js";
import { FeatureView } from "./feature_view.js";
import { Sequence } from "./sequence.js";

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
            const titleId = uid("group");
            cards.push(h("section", { class: "pf-c-card pf-m-compact krm-group", role: "group", "aria-labelledby": titleId },
                         h("div", { class: "pf-c-card__title" }, h("h2", { class: "krm-group-title", id: titleId }, caption)),
                         h("div", { class: "pf-c-card__body" }, bodies)));
        }
        panel.append(h("div", { class: "krm-cards" }, cards));
    }

    start() { this.sequence.start(); }
    reset() { this.sequence.reset(); }
}
