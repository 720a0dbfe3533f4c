// ---- workers ---------------------------------------------------------------

const workerUrl = URL.createObjectURL(new Blob([kWorkerSource], { type: 'text/javascript' }));

// One worker, restarted (with its files mounted again) when its module traps.
class WorkerClient {
  constructor() {
    this.nextId = 1;
    this.pending = new Map();
    this.mounted = new Map();
    this.start();
  }

  start() {
    this.worker = new Worker(workerUrl);
    this.worker.onmessage = (event) => this.answer(event.data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.restart(event.message || 'the worker stopped');
    };
    for (const args of this.mounted.values()) this.post('mount', args);
  }

  restart(why) {
    this.worker.terminate();
    const pending = [...this.pending.values()];
    this.pending.clear();
    this.start();
    for (const call of pending) call.reject(new Error(why));
  }

  answer({ id, result, error, fatal, progress }) {
    const call = this.pending.get(id);
    if (call === undefined) return;
    if (progress !== undefined) {
      if (call.onProgress) call.onProgress(progress);
      return;
    }
    this.pending.delete(id);
    if (error === undefined) {
      call.resolve(result);
    } else {
      call.reject(new Error(error));
      if (fatal) this.restart(error);
    }
  }

  post(op, args, transfer = [], onProgress = null) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onProgress });
      this.worker.postMessage({ id, op, args }, transfer);
    });
  }

  call(op, args, onProgress = null) { return this.post(op, args, [], onProgress); }

  mount(args) {
    this.mounted.set(args.key, args);
    return this.post('mount', args);
  }

  unmount(key) {
    this.mounted.delete(key);
    return this.post('unmount', { key });
  }
}

const live = new WorkerClient();
const jobs = new WorkerClient();
// Decodes every sound once in the background, to find those whose data end early.
const scanner = new WorkerClient();
const kClients = [live, jobs, scanner];

function mountEverywhere(args) {
  for (const client of kClients) client.mount(args);
}

function unmountEverywhere(key) {
  for (const client of kClients) client.unmount(key);
}
