import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pollOnce, SaveHold, startPolling, type Saving } from './timers';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('polling', () => {
  it('polls at once, then every second, and stops for good', () => {
    const poll = vi.fn();
    const stop = startPolling(poll, 1000);
    expect(poll).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(3000);
    expect(poll).toHaveBeenCalledTimes(4);

    stop();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(5000);
    expect(poll).toHaveBeenCalledTimes(4);
  });

  it('stores both answers together, and neither when one fails', async () => {
    const stored: unknown[] = [];
    const answers: Record<string, () => Promise<unknown>> = {
      overview: () => Promise.resolve({ status: 'paused' }),
      screen_permission: () => Promise.resolve(true),
    };
    const call = <T>(name: string) => answers[name]() as Promise<T>;
    const store = (o: unknown, p: boolean) => stored.push([o, p]);

    await pollOnce(call, store);
    expect(stored).toEqual([[{ status: 'paused' }, true]]);

    answers.screen_permission = () => Promise.reject('no answer');
    await pollOnce(call, store);
    answers.screen_permission = () => Promise.resolve(false);
    answers.overview = () => Promise.reject('no answer');
    await pollOnce(call, store);
    expect(stored).toHaveLength(1);
  });

  it('stores answers in the order they arrive, a slow poll after a quicker later one', async () => {
    const stored: unknown[] = [];
    let release: (v: unknown) => void = () => undefined;
    let first = true;
    const call = <T>(name: string): Promise<T> => {
      if (name === 'screen_permission') return Promise.resolve(true as T);
      if (first) {
        first = false;
        return new Promise<T>((done) => (release = done as (v: unknown) => void));
      }
      return Promise.resolve('second' as T);
    };
    const slow = pollOnce(call, (o) => stored.push(o));
    await pollOnce(call, (o) => stored.push(o));
    release('first');
    await slow;
    expect(stored).toEqual(['second', 'first']);
  });
});

describe('save hold', () => {
  function hold() {
    const seen: Saving[] = [];
    const h = new SaveHold((s) => seen.push(s));
    return { h, seen };
  }

  it.each([
    [false, 30, 6000],
    [true, 30, 36_000],
    [true, 10, 16_000],
  ])('a save (more %s, post-roll %s s) holds the buttons %s ms at most', async (more, post, ms) => {
    const { h, seen } = hold();
    const save = vi.fn(() => Promise.resolve(null));
    await h.start(more, post, save);
    expect(save).toHaveBeenCalledWith(more);
    expect(h.saving).toBe(more ? 'more' : 'now');
    vi.advanceTimersByTime(ms - 1);
    expect(h.saving).toBe(more ? 'more' : 'now');
    vi.advanceTimersByTime(1);
    expect(h.saving).toBe('none');
    expect(seen).toEqual([more ? 'more' : 'now', 'none']);
  });

  it('ends when the overview names a new clip, not when it names the same one', async () => {
    const { h } = hold();
    h.seeClip('Vantrel 1');
    await h.start(false, 30, () => Promise.resolve(null));
    h.seeClip('Vantrel 1');
    expect(h.saving).toBe('now');
    h.seeClip('Vantrel 2');
    expect(h.saving).toBe('none');
  });

  it('ends at once when the save call fails', async () => {
    const { h } = hold();
    await h.start(true, 60, () => Promise.reject('Command save_clip not found'));
    expect(h.saving).toBe('none');
  });

  it('a second save replaces the first one’s timer, and stop leaves no timer behind', async () => {
    const { h } = hold();
    await h.start(false, 30, () => Promise.resolve(null));
    vi.advanceTimersByTime(5000);
    await h.start(true, 10, () => Promise.resolve(null));
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(2000); // the first save's 6 s have passed
    expect(h.saving).toBe('more');
    h.stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});
