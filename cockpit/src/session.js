// SPDX-License-Identifier: MIT
// One `krm5830ctl session` child per page: requests with ids, replies matched
// back to them, and the events it pushes. When the child ends it is started
// again after a pause, so a stopped or reinstalled tool heals by itself.

const RESTART_MS = [500, 1000, 2000, 4000];

export class Session {
    constructor(spawn) {
        this.spawn = spawn;          // (argv, options) -> cockpit.spawn's process
        this.listeners = new Set();
        this.pending = new Map();
        this.nextId = 1;
        this.buffer = "";
        this.process = null;
        this.restarts = 0;
        this.running = false;
    }

    onEvent(listener) { this.listeners.add(listener); }

    emit(event) {
        for (const listener of this.listeners)
            listener(event);
    }

    start() {
        const process = this.spawn(["krm5830ctl", "session"], { err: "message" });
        this.process = process;
        this.buffer = "";
        this.running = true;
        process.stream(data => {
            if (process !== this.process)
                return;
            if (this.restarts && this.running)
                this.restarts = 0;
            this.received(data);
        });
        const ended = (message) => {
            if (process !== this.process)
                return;
            this.process = null;
            this.running = false;
            this.failPending(message);
            this.emit({ event: "session", running: false, message });
            const pause = RESTART_MS[Math.min(this.restarts++, RESTART_MS.length - 1)];
            window.setTimeout(() => this.start(), pause);
        };
        process.then(() => ended("krm5830ctl session ended"))
            .catch(error => ended(error.message || String(error)));
    }

    received(data) {
        this.buffer += data;
        let newline;
        while ((newline = this.buffer.indexOf("\n")) >= 0) {
            const line = this.buffer.slice(0, newline);
            this.buffer = this.buffer.slice(newline + 1);
            if (line.trim() === "")
                continue;
            let message;
            try {
                message = JSON.parse(line);
            } catch (e) {
                console.warn("krm5830: not a JSON line from the session:", line);
                continue;
            }
            this.dispatch(message);
        }
    }

    dispatch(message) {
        if (message.event !== undefined && message.id === undefined) {
            this.emit(message);
            return;
        }
        const waiter = this.pending.get(message.id);
        if (!waiter)
            return;
        this.pending.delete(message.id);
        if (message.ok)
            waiter.resolve(message);
        else
            waiter.reject(new RequestError(message.error || { code: "internal", message: "failed" }));
    }

    failPending(message) {
        for (const waiter of this.pending.values())
            waiter.reject(new RequestError({ code: "ended", message }));
        this.pending.clear();
    }

    // Resolves with the reply, or rejects with a RequestError.
    request(op, members = {}) {
        if (!this.process)
            return Promise.reject(new RequestError({ code: "ended", message: "krm5830ctl session is not running" }));
        const id = this.nextId++;
        return new Promise((resolve, reject) => {
            this.pending.set(id, { resolve, reject });
            this.process.input(JSON.stringify({ id, op, ...members }) + "\n", true);
        });
    }
}

export class RequestError extends Error {
    constructor(error) {
        super(error.message);
        this.code = error.code;
    }
}
