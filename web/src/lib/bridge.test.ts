import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Post = (message: string) => Promise<unknown>;

// A stand-in for WebKit's reply-capable message handler: records each message
// and answers through `answer`.
function installHandler(answer: Post): string[] {
  const sent: string[] = [];
  const w = globalThis as unknown as { window: Window };
  w.window = {
    ...(w.window ?? {}),
    webkit: {
      messageHandlers: {
        vantrel: {
          postMessage: (message: string) => {
            sent.push(message);
            return answer(message);
          },
        },
      },
    },
  } as unknown as Window;
  return sent;
}

async function freshBridge() {
  vi.resetModules();
  return import('./bridge');
}

beforeEach(() => {
  (globalThis as unknown as { window: unknown }).window = {};
});

afterEach(() => {
  delete (globalThis as unknown as { window?: unknown }).window;
});

describe('callCommand', () => {
  it('sends the name and arguments as JSON text and parses the JSON answer', async () => {
    const sent = installHandler(async () => '{"status":"recording","windowSeconds":60}');
    const { callCommand } = await freshBridge();
    await expect(callCommand('overview')).resolves.toEqual({
      status: 'recording',
      windowSeconds: 60,
    });
    await callCommand('set_buffer_seconds', { seconds: 30 });
    expect(sent.map((m) => JSON.parse(m))).toEqual([
      { cmd: 'overview', args: {} },
      { cmd: 'set_buffer_seconds', args: { seconds: 30 } },
    ]);
  });

  it('answers null for a command that returns nothing', async () => {
    installHandler(async () => 'null');
    const { callCommand } = await freshBridge();
    await expect(callCommand('open_clip')).resolves.toBeNull();
  });

  it('fails with the bare sentence of the command', async () => {
    installHandler(async () => {
      throw new Error('Choose one of the listed lengths.');
    });
    const { callCommand } = await freshBridge();
    const failure = await callCommand('set_buffer_seconds', { seconds: 7 }).catch((e) => e);
    expect(failure).toBe('Choose one of the listed lengths.');
    expect(String(failure)).toBe('Choose one of the listed lengths.');
  });

  it('fails with a sentence when the page has no bridge', async () => {
    const { callCommand } = await freshBridge();
    await expect(callCommand('overview')).rejects.toMatch(/not connected/);
  });
});

describe('subscribe', () => {
  it('asks the shell, delivers payloads to handlers and ends the subscription', async () => {
    const sent = installHandler(async () => 'null');
    const bridge = await freshBridge();
    const got: unknown[] = [];
    const other: unknown[] = [];
    const stop = await bridge.subscribe('jira-progress', (p) => got.push(p));
    await bridge.subscribe('new-clip', (p) => other.push(p));

    const emitter = (globalThis as unknown as { window: Window }).window.__vantrel_emit!;
    expect(emitter).toBe(bridge.emit);
    emitter('jira-progress', '{"label":"Uploading","sent":5,"total":10}');
    emitter('unknown-event', '{}');
    emitter('new-clip', '');
    expect(got).toEqual([{ label: 'Uploading', sent: 5, total: 10 }]);
    expect(other).toEqual([null]);

    stop();
    stop();
    emitter('jira-progress', '{"sent":10}');
    expect(got).toHaveLength(1);

    const ops = sent.map((m) => JSON.parse(m));
    expect(ops[0]).toEqual({ op: 'event.listen', args: { event: 'jira-progress', id: ops[0].args.id } });
    expect(ops.filter((m) => m.op === 'event.unlisten')).toEqual([
      { op: 'event.unlisten', args: { event: 'jira-progress', id: ops[0].args.id } },
    ]);
  });

  it('registers nothing when the shell refuses the subscription', async () => {
    installHandler(async () => {
      throw new Error('event.listen not allowed on window "other"');
    });
    const bridge = await freshBridge();
    const got: unknown[] = [];
    await expect(bridge.subscribe('new-clip', (p) => got.push(p))).rejects.toBe(
      'event.listen not allowed on window "other"',
    );
    bridge.emit('new-clip', '{}');
    expect(got).toEqual([]);
  });

  it('keeps delivering to other handlers when one throws or a payload is unreadable', async () => {
    installHandler(async () => 'null');
    const bridge = await freshBridge();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: unknown[] = [];
    await bridge.subscribe('update-changed', () => {
      throw new Error('boom');
    });
    await bridge.subscribe('update-changed', (p) => got.push(p));
    bridge.emit('update-changed', '"ready"');
    bridge.emit('update-changed', '{not json');
    expect(got).toEqual(['ready']);
    expect(spy).toHaveBeenCalledTimes(2);
    spy.mockRestore();
  });
});

describe('fileAddress', () => {
  const base = 'http://127.0.0.1:41234/0123456789abcdef0123456789abcdef';
  const cases: [string, string][] = [
    ['/home/tess/Videos/Vantrel/clip.mp4', '%2Fhome%2Ftess%2FVideos%2FVantrel%2Fclip.mp4'],
    ['/home/tess/Videos/Vantrel 2026-12-14 at 14.05.03.mp4',
      '%2Fhome%2Ftess%2FVideos%2FVantrel%202026-12-14%20at%2014.05.03.mp4'],
    ['/tmp/vantrel-voice-42/täke #1?.m4a', '%2Ftmp%2Fvantrel-voice-42%2Ft%C3%A4ke%20%231%3F.m4a'],
    ['/x/a+b&c=d%20e.mp4', '%2Fx%2Fa%2Bb%26c%3Dd%2520e.mp4'],
    ['/x/日本.mp4', '%2Fx%2F%E6%97%A5%E6%9C%AC.mp4'],
  ];

  it.each(cases)('encodes %s as one address component', async (path, encoded) => {
    (globalThis as unknown as { window: Window }).window = { __vantrel: { assetBase: base } } as Window;
    const { fileAddress } = await freshBridge();
    const address = fileAddress(path);
    expect(address).toBe(`${base}/file/${encoded}`);
    const url = new URL(address);
    expect(url.origin).toBe('http://127.0.0.1:41234');
    const last = url.pathname.split('/').pop()!;
    expect(decodeURIComponent(last)).toBe(path);
  });

  it('ignores a trailing slash on the base and needs the shell to set it', async () => {
    (globalThis as unknown as { window: Window }).window = { __vantrel: { assetBase: `${base}/` } } as Window;
    let bridge = await freshBridge();
    expect(bridge.fileAddress('/a b')).toBe(`${base}/file/%2Fa%20b`);
    (globalThis as unknown as { window: Window }).window = {} as Window;
    bridge = await freshBridge();
    expect(() => bridge.fileAddress('/a')).toThrow(/not connected/);
  });
});
