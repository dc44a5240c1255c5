// SPDX-License-Identifier: MIT
// The utility's page pattern: a start sequence of stages run once (again
// after Load Default or a line that came back), then a poll that reads only
// while the page is in view and the browser shows it. Each timer is armed
// again only after its request has returned, so slow replies never pile up.

export function pageInView(page) {
    return page.app.current === page && document.visibilityState === "visible" &&
        !(window.cockpit && window.cockpit.hidden);
}

export class Sequence {
    // timing: {gap, firstPoll, period}; stages: [async () => ...]; poll: async () => ...
    constructor(page, timing, stages, poll) {
        this.page = page;
        this.timing = timing;
        this.stages = stages;
        this.poll = poll;
        this.started = false;
        this.generation = 0;
        this.pollTimer = null;
    }

    start() {
        if (this.started || this.stages.length === 0)
            return;
        this.started = true;
        const generation = ++this.generation;
        window.clearTimeout(this.pollTimer);
        this.pollTimer = null;
        this.runStages(generation);
    }

    // The next start runs the stages again (Load Default, line back up).
    reset() {
        this.started = false;
    }

    async runStages(generation) {
        for (let i = 0; i < this.stages.length; i++) {
            if (generation !== this.generation)
                return;
            await this.stages[i]();
            if (i + 1 < this.stages.length)
                await pause(this.timing.gap || 0);
        }
        if (this.poll && generation === this.generation)
            this.arm(this.timing.firstPoll ?? this.timing.period);
    }

    arm(delay) {
        window.clearTimeout(this.pollTimer);
        this.pollTimer = window.setTimeout(() => this.tick(), delay);
    }

    async tick() {
        this.pollTimer = null;
        if (pageInView(this.page) && this.page.app.lineUp)
            await this.poll();
        this.arm(this.timing.period);
    }
}

export function pause(ms) {
    return new Promise(resolve => window.setTimeout(resolve, ms));
}
