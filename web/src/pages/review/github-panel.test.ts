// The GitHub send panel's state against a scripted back end: which lookups
// find and which suggest, the 300 ms wait with older answers dropped, the
// repository list keeping the chosen one, the reasons, and the retry that
// reuses the uploaded video.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GithubPanelState, isGithubReference, type GithubSendOutcome, type SendInputs } from './github-panel.svelte';

type Pending = { name: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void };

// Every call waits until the test answers it.
function backEnd() {
  const calls: Pending[] = [];
  const call = <T,>(name: string, args: Record<string, unknown> = {}) =>
    new Promise<T>((resolve, reject) => calls.push({ name, args, resolve: resolve as (v: unknown) => void, reject }));
  const answer = async (name: string, value: unknown) => {
    const at = calls.findIndex((c) => c.name === name);
    expect(at, `a pending ${name}`).toBeGreaterThanOrEqual(0);
    calls.splice(at, 1)[0].resolve(value);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { calls, call, answer };
}

const inputs: SendInputs = { clip: 'Vantrel 1', title: 'Crash', notes: 'n', start: 1, end: 5, includeDetails: true, steps: [0, 2] };
const repos = [
  { id: 1, fullName: 'acme/web', private: true },
  { id: 2, fullName: 'acme/mobile', private: false },
];
const issue12 = { number: 12, title: 'Crash on save', state: 'open', isPr: false, url: 'https://github.com/acme/web/issues/12' };

async function connected(title = 'Crash') {
  const b = backEnd();
  const panel = new GithubPanelState(b.call, () => ({ ...inputs, title }), 'github.com');
  const refreshed = panel.refresh();
  await b.answer('github_status', { connected: true, login: 'tess', name: 'Tess', repo: { id: 2, fullName: 'acme/mobile' } });
  await b.answer('github_repos', repos);
  await refreshed;
  return { b, panel };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('GitHub panel', () => {
  it('knows references from words', () => {
    const cases: [string, boolean][] = [
      ['12', true],
      ['#12', true],
      [' octo/app#12 ', true],
      ['see https://github.com/octo/app/pull/7/files', true],
      ['https://githubXcom/octo/app/issues/7', false],
      ['https://github.com/octo/app/commits/7', false],
      ['login button', false],
      ['', false],
      ['#', false],
    ];
    for (const [text, reference] of cases) expect(isGithubReference(text, 'github.com'), text).toBe(reference);
  });

  it('starts on the remembered repository and keeps the chosen one through a filter', async () => {
    const { b, panel } = await connected();
    expect(b.calls).toEqual([]);
    expect(panel.repo).toBe('acme/mobile');
    panel.filterTyped('w');
    panel.filterTyped('we');
    await vi.advanceTimersByTimeAsync(299);
    expect(b.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.calls.map((c) => [c.name, c.args])).toEqual([['github_repos', { query: 'we' }]]);
    await b.answer('github_repos', [repos[0]]);
    expect(panel.repos.map((r) => r.fullName)).toEqual(['acme/mobile', 'acme/web']);
    expect(panel.repo).toBe('acme/mobile');
  });

  it('finds references, suggests for words, and drops older answers', async () => {
    const { b, panel } = await connected();
    panel.chooseRepo('acme/web');
    panel.chooseMode('existing');
    // An empty field lists the recent ones at once.
    expect(b.calls.map((c) => [c.name, c.args])).toEqual([['github_suggest', { repo: 'acme/web', typed: '' }]]);
    await b.answer('github_suggest', [issue12]);
    expect(panel.suggestions).toEqual([issue12]);

    panel.lookupTyped('log');
    panel.lookupTyped('login button');
    await vi.advanceTimersByTimeAsync(300);
    panel.lookupTyped('#12');
    await vi.advanceTimersByTimeAsync(300);
    expect(b.calls.map((c) => [c.name, c.args.typed])).toEqual([
      ['github_suggest', 'login button'],
      ['github_find', '#12'],
    ]);
    await b.answer('github_find', issue12);
    await b.answer('github_suggest', []); // the older lookup answers last
    expect(panel.found).toEqual(issue12);
    expect(panel.suggestions).toEqual([]);
    expect(panel.goLabel).toBe('Upload to #12');
    expect(panel.canSend).toBe(true);

    panel.lookupTyped('99');
    await vi.advanceTimersByTimeAsync(300);
    b.calls.splice(0, 1)[0].reject(new Error('GitHub can’t find #99 in acme/web.'));
    await vi.advanceTimersByTimeAsync(0);
    expect(panel.lookupProblem).toBe('GitHub can’t find #99 in acme/web.');
    expect(panel.reason).toBe('Pick the issue or pull request first.');
  });

  it('gives the reason it cannot send', async () => {
    const blank = await connected('   ');
    expect(blank.panel.reason).toBe('Give the clip a title. It becomes the issue’s title.');
    blank.panel.chooseRepo('');
    expect(blank.panel.reason).toBe('Choose a repository.');
  });

  it('sends, shows progress while sending, and retries with the uploaded video', async () => {
    const { b, panel } = await connected();
    const sent = panel.send();
    expect(panel.sending).toBe(true);
    panel.progressed({ label: 'video', sent: 50, total: 200 });
    expect(panel.percent).toBe(25);
    expect(b.calls[0].args.request).toEqual({
      clip: 'Vantrel 1', start: 1, end: 5, title: 'Crash', notes: 'n', includeDetails: true, steps: [0, 2],
      repo: 'acme/mobile', target: { kind: 'new' }, videoUrl: null,
    });
    const partly: GithubSendOutcome = { url: '', created: false, videoUrl: 'https://github.com/user-attachments/assets/x', problem: 'The video is uploaded, but creating the issue failed: …' };
    await b.answer('github_send', partly);
    await sent;
    expect(panel.sending).toBe(false);
    expect(panel.progress).toBeNull();

    const retried = panel.send(partly);
    expect(panel.outcome).toEqual(partly); // kept on screen until the answer
    expect((b.calls[0].args.request as { videoUrl: string }).videoUrl).toBe(partly.videoUrl);
    await b.answer('github_send', { url: 'https://github.com/acme/mobile/issues/3', created: true, videoUrl: partly.videoUrl, problem: null });
    await retried;
    const copying = panel.copyLink();
    await b.answer('github_copy_link', null);
    await copying;
    expect(panel.copied).toBe(true);
  });
});
