// Another machine on the network, for a page test: a network namespace of its own joined to this
// machine's by a pair of virtual Ethernet links, as tests/support/other_machine.cpp makes them (the
// same block, 10.213.0.0/16 in /30 slots, and the same names, so the two never take one slot). To
// the hub a Chromium started inside it is a screen on the network. Making one takes root and `ip`.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const IP = ['/usr/sbin/ip', '/sbin/ip', '/usr/bin/ip', '/bin/ip'].find((candidate) => existsSync(candidate));
const SLOTS = 1 << 14;
const TRIES = 256;

function ip(...args) {
  return execFileSync(IP, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// What `ip` said when it failed.
function failureOf(error) {
  return `${error.stderr ?? ''}${error.stdout ?? ''}`.trim() || error.message;
}

function dotted(address) {
  return [24, 16, 8, 0].map((shift) => (address >>> shift) & 255).join('.');
}

// Whether a route already covers the slot's /30 (another test's link, or something else's).
function routedAlready(network) {
  const slot = dotted(network).split('.').slice(0, 3).join('.') + '.';
  return ip('-4', 'route', 'show', 'table', 'all').split('\n').some((line) => line.includes(slot));
}

export class OtherMachine {
  // Makes the namespace and its link; `made` says whether that worked, `problem` why not.
  static make() {
    const machine = new OtherMachine();
    if (!IP) {
      machine.problem = 'no `ip` (iproute2) on this machine';
      return machine;
    }
    if (process.getuid?.() !== 0) {
      machine.problem = 'network namespaces need root';
      return machine;
    }
    const first = process.pid % SLOTS;
    for (let tried = 0; tried < TRIES && !machine.made && !machine.problem; ++tried) machine.#take((first + tried) % SLOTS);
    if (!machine.made && !machine.problem) machine.problem = 'no free slot for a link in 10.213.0.0/16';
    return machine;
  }

  made = false;
  problem = '';
  name = '';
  hubAddress = '';  // this machine's end of the link: where the other machine reaches the hub
  address = '';     // the other machine's own
  #hubEnd = '';
  #folder = '';

  #take(slot) {
    const network = ((10 << 24) | (213 << 16)) + slot * 4;
    if (routedAlready(network)) return;
    const name = `corvane-other-${slot}`;
    // The namespace's name is the slot's lock: `ip netns add` refuses one that exists.
    try {
      ip('netns', 'add', name);
    } catch (error) {
      if (!failureOf(error).includes('File exists')) this.problem = failureOf(error);
      return;
    }
    this.name = name;
    this.#hubEnd = `cvo${slot}h`;
    const otherEnd = `cvo${slot}o`;
    this.hubAddress = dotted(network + 1);
    this.address = dotted(network + 2);
    const steps = [
      ['link', 'add', this.#hubEnd, 'type', 'veth', 'peer', 'name', otherEnd, 'netns', name],
      ['addr', 'add', `${this.hubAddress}/30`, 'dev', this.#hubEnd],
      ['link', 'set', this.#hubEnd, 'up'],
      ['-n', name, 'addr', 'add', `${this.address}/30`, 'dev', otherEnd],
      ['-n', name, 'link', 'set', otherEnd, 'up'],
      ['-n', name, 'link', 'set', 'lo', 'up'],
    ];
    for (const step of steps) {
      try {
        ip(...step);
      } catch (error) {
        // A link left by a test that died: the slot is not free after all.
        if (!(step === steps[0] && failureOf(error).includes('File exists'))) this.problem = failureOf(error);
        this.#remove();
        return;
      }
    }
    this.made = true;
  }

  // A program that runs `program` inside the namespace with the arguments it is given: the
  // browser's executable, so that Chromium opens its sockets on the other machine.
  wrapped(program) {
    this.#folder ||= mkdtempSync(path.join(tmpdir(), 'corvane-other-'));
    const wrapper = path.join(this.#folder, path.basename(program));
    writeFileSync(wrapper, `#!/bin/sh\nexec ${IP} netns exec ${this.name} ${program} "$@"\n`);
    chmodSync(wrapper, 0o755);
    return wrapper;
  }

  #remove() {
    // The link first: it goes at once, while a deleted namespace takes its links down later.
    for (const step of [['link', 'delete', this.#hubEnd], ['netns', 'delete', this.name]]) {
      try {
        ip(...step);
      } catch {
        // already gone
      }
    }
  }

  dispose() {
    if (this.made) this.#remove();
    this.made = false;
    if (this.#folder) rmSync(this.#folder, { recursive: true, force: true });
  }
}
