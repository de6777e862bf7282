// The GitHub and Linear send panels' state against a scripted back end: which
// lookups find and which suggest, the 300 ms wait with older answers dropped,
// the repository list keeping the chosen one, the reasons, and the request
// each tracker gets, with the retry that reuses the uploaded video.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { github, isGithubReference } from './github-panel';
import { IssuePanelState, type IssueSendOutcome, type IssueTracker } from './issue-panel.svelte';
import { isLinearReference, linear } from './linear-panel';
import type { SendInputs } from './send-flow.svelte';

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
const teams = [
  { id: 't1', key: 'ENG', name: 'Engineering' },
  { id: 't2', key: 'OPS', name: 'Operations' },
];
const issue12 = { number: 12, title: 'Crash on save', state: 'open', isPr: false, url: 'https://github.com/acme/web/issues/12' };
const eng42 = { id: 'i42', identifier: 'ENG-42', title: 'Crash on save', url: 'https://linear.app/acme/issue/ENG-42', state: 'Todo' };

// A connected panel of either tracker, its list loaded.
async function connected<E, I>(tracker: IssueTracker<E, I>, title = 'Crash') {
  const b = backEnd();
  const panel = new IssuePanelState(tracker, b.call, () => ({ ...inputs, title }));
  const refreshed = panel.refresh();
  if (tracker.status === 'github_status') {
    await b.answer('github_status', { connected: true, login: 'tess', name: 'Tess', repo: { id: 2, fullName: 'acme/mobile' } });
    await b.answer('github_repos', repos);
  } else {
    await b.answer('linear_status', { connected: true, name: 'Tess', team: { id: 't2', key: 'OPS', name: 'Operations' } });
    await b.answer('linear_teams', teams);
  }
  await refreshed;
  return { b, panel };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('references', () => {
  it.each([
    ['12', true],
    ['#12', true],
    [' octo/app#12 ', true],
    ['see https://github.com/octo/app/pull/7/files', true],
    ['https://githubXcom/octo/app/issues/7', false],
    ['https://github.com/octo/app/commits/7', false],
    ['login button', false],
    ['', false],
    ['#', false],
  ])('GitHub: %j is a reference: %s', (text, reference) => {
    expect(isGithubReference(text, 'github.com')).toBe(reference);
  });

  it.each([
    ['eng-42', true],
    [' ENG-42 ', true],
    ['A1B2C3D4E5-7', true],
    ['ENGINEERING1-2', false],
    ['1ENG-2', false],
    ['ENG-', false],
    ['https://linear.app/acme/issue/ENG-42/crash-on-save', true],
    ['https://linearXapp/acme/issue/ENG-42', false],
    ['https://linear.app/acme/project/ENG-42', false],
    ['crash on save', false],
  ])('Linear: %j is a reference: %s', (text, reference) => {
    expect(isLinearReference(text, 'linear.app')).toBe(reference);
  });
});

describe('GitHub and Linear panels', () => {
  it('start on the remembered entry, and a filter keeps the chosen repository', async () => {
    const { panel: team } = await connected(linear('linear.app'));
    expect(team.chosen).toBe('t2');
    const { b, panel } = await connected(github('github.com'));
    expect(b.calls).toEqual([]);
    expect(panel.chosen).toBe('acme/mobile');
    panel.filterTyped('w');
    panel.filterTyped('we');
    await vi.advanceTimersByTimeAsync(299);
    expect(b.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.calls.map((c) => [c.name, c.args])).toEqual([['github_repos', { query: 'we' }]]);
    await b.answer('github_repos', [repos[0]]);
    expect(panel.entries.map((r) => r.fullName)).toEqual(['acme/mobile', 'acme/web']);
    expect(panel.chosen).toBe('acme/mobile');
  });

  it('start on the first entry when the remembered one is not listed, and on none in an empty list', async () => {
    const b = backEnd();
    const panel = new IssuePanelState(linear('linear.app'), b.call, () => inputs);
    let refreshed = panel.refresh();
    await b.answer('linear_status', { connected: true, name: 'Tess', team: { id: 'gone', key: 'X', name: 'X' } });
    await b.answer('linear_teams', teams);
    await refreshed;
    expect(panel.chosen).toBe('t1');

    refreshed = panel.refresh();
    await b.answer('linear_status', { connected: false, name: '', team: null });
    await refreshed;
    expect([panel.entries, panel.chosen]).toEqual([[], '']);
    refreshed = panel.refresh();
    await b.answer('linear_status', { connected: true, name: 'Tess', team: null });
    await b.answer('linear_teams', []);
    await refreshed;
    expect(panel.chosen).toBe('');
    expect(panel.reason).toBe('Choose a team.');
  });

  it('GitHub: finds references, suggests for words, and drops older answers', async () => {
    const { b, panel } = await connected(github('github.com'));
    panel.choose('acme/web');
    panel.chooseMode('existing');
    // An empty field lists the recent ones at once.
    expect(b.calls.map((c) => [c.name, c.args])).toEqual([['github_suggest', { repo: 'acme/web', typed: '' }]]);
    await b.answer('github_suggest', [issue12]);
    expect(panel.search.suggestions).toEqual([issue12]);

    panel.search.typed('log');
    panel.search.typed('login button');
    await vi.advanceTimersByTimeAsync(300);
    panel.pick(issue12);
    expect(panel.search.text).toBe('#12');
    await vi.advanceTimersByTimeAsync(300);
    expect(b.calls.map((c) => [c.name, c.args.typed])).toEqual([
      ['github_suggest', 'login button'],
      ['github_find', '#12'],
    ]);
    await b.answer('github_find', issue12);
    await b.answer('github_suggest', []); // the older lookup answers last
    expect(panel.search.found).toEqual(issue12);
    expect(panel.search.suggestions).toEqual([]);
    expect(panel.goLabel).toBe('Upload to #12');
    expect(panel.canSend).toBe(true);

    panel.search.typed('99');
    await vi.advanceTimersByTimeAsync(300);
    b.calls.splice(0, 1)[0].reject(new Error('GitHub can’t find #99 in acme/web.'));
    await vi.advanceTimersByTimeAsync(0);
    expect(panel.search.problem).toBe('GitHub can’t find #99 in acme/web.');
    expect(panel.reason).toBe('Pick the issue or pull request first.');
  });

  it('drops a find of the repository chosen before', async () => {
    const { b, panel } = await connected(github('github.com'));
    panel.chooseMode('existing');
    await b.answer('github_suggest', []);
    panel.search.typed('#12');
    await vi.advanceTimersByTimeAsync(300);
    panel.chooseMode('new');
    panel.choose('acme/web');
    await b.answer('github_find', issue12); // asked of acme/mobile
    expect(panel.search.found).toBeNull();
    panel.chooseMode('existing');
    expect(b.calls.map((c) => [c.name, c.args])).toEqual([['github_find', { repo: 'acme/web', typed: '#12' }]]);
    expect(panel.reason).toBe('Pick the issue or pull request first.');
  });

  it('Linear: suggests within the chosen team and finds by identifier alone', async () => {
    const { b, panel } = await connected(linear('linear.app'));
    panel.chooseMode('existing');
    expect(b.calls.map((c) => [c.name, c.args])).toEqual([['linear_suggest', { teamId: 't2', teamKey: 'OPS', typed: '' }]]);
    await b.answer('linear_suggest', [eng42]);
    panel.choose('t1');
    expect(panel.search.suggestions).toEqual([]);
    expect(b.calls.map((c) => [c.name, c.args])).toEqual([['linear_suggest', { teamId: 't1', teamKey: 'ENG', typed: '' }]]);
    await b.answer('linear_suggest', [eng42]);
    panel.pick(eng42);
    expect(panel.search.text).toBe('ENG-42');
    await vi.advanceTimersByTimeAsync(300);
    expect(b.calls.map((c) => [c.name, c.args])).toEqual([['linear_find', { typed: 'ENG-42' }]]);
    await b.answer('linear_find', eng42);
    expect(panel.goLabel).toBe('Upload to ENG-42');
    expect(panel.reason).toBe('');
  });

  it.each([
    ['GitHub', github('github.com'), 'Choose a repository.'],
    ['Linear', linear('linear.app'), 'Choose a team.'],
  ] as const)('%s: gives the reason it cannot send', async (_, tracker, noEntry) => {
    const { panel } = await connected(tracker as IssueTracker<unknown, unknown>, '   ');
    expect(panel.reason).toBe('Give the clip a title. It becomes the issue’s title.');
    expect(panel.goLabel).toBe('Create issue and upload');
    panel.choose('');
    expect(panel.reason).toBe(noEntry);
    expect(panel.canSend).toBe(false);
  });

  it.each([
    [
      'GitHub',
      github('github.com'),
      { repo: 'acme/mobile', target: { kind: 'new' } },
      'github_send',
      'github_copy_link',
    ],
    [
      'Linear',
      linear('linear.app'),
      { team: { id: 't2', key: 'OPS', name: 'Operations' }, target: { kind: 'new' } },
      'linear_send',
      'linear_copy_link',
    ],
  ] as const)('%s: sends, shows progress while sending, and retries with the uploaded video', async (_, tracker, destination, sendCommand, copyCommand) => {
    const { b, panel } = await connected(tracker as IssueTracker<unknown, unknown>);
    const sent = panel.send();
    expect(panel.flow.sending).toBe(true);
    panel.flow.progressed({ label: 'video', sent: 50, total: 200 });
    expect(panel.flow.percent).toBe(25);
    const request = b.calls[0].args.request as Record<string, unknown>;
    expect(b.calls[0].name).toBe(sendCommand);
    expect(request).toEqual({
      clip: 'Vantrel 1', start: 1, end: 5, title: 'Crash', notes: 'n', includeDetails: true, steps: [0, 2],
      ...destination, videoUrl: null,
    });
    expect(Object.keys(request)).toEqual([
      'clip', 'start', 'end', 'title', 'notes', 'includeDetails', 'steps', ...Object.keys(destination), 'videoUrl',
    ]);
    const partly: IssueSendOutcome = { url: '', created: false, videoUrl: 'https://uploads.example/x', problem: 'The video is uploaded, but creating the issue failed: …' };
    await b.answer(sendCommand, partly);
    await sent;
    expect(panel.flow.sending).toBe(false);
    expect(panel.flow.progress).toBeNull();

    const retried = panel.send(partly);
    expect(panel.flow.outcome).toEqual(partly); // kept on screen until the answer
    expect((b.calls[0].args.request as { videoUrl: string }).videoUrl).toBe(partly.videoUrl);
    await b.answer(sendCommand, { url: 'https://tracker.example/3', created: true, videoUrl: partly.videoUrl, problem: null });
    await retried;
    const copying = panel.copyLink();
    await b.answer(copyCommand, null);
    await copying;
    expect(panel.flow.copied).toBe(true);
  });
});
