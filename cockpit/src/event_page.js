// SPDX-License-Identifier: MIT
// The Event tab: every alarm the session reports while the page is open, one
// line per alarm bit with the time it came, the newest at the bottom, at
// most 100 lines. It sends nothing to the MCU.

import { h } from "./dom.js";
import { eventLine } from "./format.js";

const MAX_LINES = 100;

export class EventPage {
    constructor(app, name, alarms) {
        this.app = app;
        this.name = name;
        this.alarms = alarms || [];    // [{bit, key, text}]
        this.resetOnLoadDefault = false;
    }

    render(panel) {
        const help = h("div", { class: "krm-event-help" }, h("p", {}, "System event type : "),
                       h("ol", {}, this.alarms.map(a => h("li", {}, a.text))));
        this.list = h("ul", { class: "pf-c-list pf-m-plain krm-events", role: "log", "aria-label": "System events",
                              "aria-live": "polite", tabindex: "0" });
        panel.append(h("div", { class: "krm-cards" },
                       h("section", { class: "pf-c-card pf-m-compact krm-group krm-wide", role: "group", "aria-label": "Event" },
                         h("div", { class: "pf-c-card__body krm-event-body" }, help, this.list))));
    }

    alarm(event) {
        const bits = [...this.alarms].sort((a, b) => a.bit - b.bit);
        for (const alarm of bits) {
            if ((event.value & (1 << alarm.bit)) === 0)
                continue;
            while (this.list.childElementCount >= MAX_LINES)
                this.list.firstElementChild.remove();
            const line = h("li", { class: "krm-event" }, eventLine(event.time, alarm.text));
            this.list.append(line);
            this.list.scrollTop = this.list.scrollHeight;
        }
    }

    start() {}
    reset() {}
}
