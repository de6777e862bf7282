// The Jira send panel's state against a scripted back end: the pickers and
// the answers they start from, late answers of an earlier project dropped,
// the reasons a ticket cannot be sent yet, find against suggest, and the
// request of a first send and of a retry after a partly done one.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SendInputs } from './send-flow.svelte';
import {
  JiraPanelState,
  doneText,
  filterProjects,
  isAnswered,
  isJiraReference,
  preferredType,
  type FieldValue,
  type JiraSendOutcome,
} from './jira-panel.svelte';

type Pending = { name: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void };

// Every call waits until the test answers it.
function backEnd() {
  const calls: Pending[] = [];
  const call = <T,>(name: string, args: Record<string, unknown> = {}) =>
    new Promise<T>((resolve, reject) => calls.push({ name, args, resolve: resolve as (v: unknown) => void, reject }));
  // The oldest pending call of `name`, or the one asked with `args`.
  const take = (name: string, args?: Record<string, unknown>) => {
    const at = calls.findIndex((c) => c.name === name && (!args || JSON.stringify(c.args) === JSON.stringify(args)));
    expect(at, `a pending ${name}`).toBeGreaterThanOrEqual(0);
    return calls.splice(at, 1)[0];
  };
  const answer = async (name: string, value: unknown, args?: Record<string, unknown>) => {
    take(name, args).resolve(value);
    await vi.advanceTimersByTimeAsync(0);
  };
  const fail = async (name: string, sentence: string) => {
    take(name).reject(sentence);
    await vi.advanceTimersByTimeAsync(0);
  };
  const asked = () => calls.map((c) => [c.name, c.args]);
  return { calls, call, answer, fail, asked };
}

const base: SendInputs = { clip: 'Vantrel 1', title: 'Crash', notes: 'n', start: 1, end: 5, includeDetails: true, steps: [0, 2] };
const projects = [
  { id: '10', key: 'WEB', name: 'Website' },
  { id: '11', key: 'OPS', name: 'Operations' },
];
const types = [
  { id: '1', name: 'Story' },
  { id: '2', name: 'BUG' },
  { id: '3', name: 'Task' },
];
const fields = [
  { id: 'priority', name: 'Priority', kind: 'select', choices: [{ id: 'p1', label: 'High' }] },
  { id: 'customfield_1', name: 'Teams', kind: 'multi', choices: [{ id: 'a', label: 'A' }, { id: 'b', label: 'B' }] },
  { id: 'customfield_2', name: 'Points', kind: 'number', choices: [] },
];
const ticket = { key: 'OPS-7', summary: 'Login fails', status: 'To Do' };

// A connected panel with its pickers loaded: OPS remembered with type 3
// (Task), whose form asks the three fields above with Priority prefilled.
async function connected(inputs: Partial<SendInputs> = {}) {
  const b = backEnd();
  const current = { ...base, ...inputs };
  const panel = new JiraPanelState(b.call, () => current);
  const refreshed = panel.refresh();
  await b.answer('jira_status', { connected: true, host: 'acme.atlassian.net', name: 'Tess', project: { key: 'OPS', name: 'Operations' }, issueType: '3' });
  await b.answer('jira_projects', projects);
  expect(b.asked()).toEqual([['jira_issue_types', { projectKey: 'OPS' }]]);
  await b.answer('jira_issue_types', types);
  expect(b.asked()).toEqual([['jira_required_fields', { projectKey: 'OPS', issueTypeId: '3' }]]);
  await b.answer('jira_required_fields', { fields, answers: { priority: 'p1' }, notesGoInAComment: true });
  await refreshed;
  return { b, panel, inputs: current };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('Jira panel rules', () => {
  it('knows ticket references from words', () => {
    const cases: [string, boolean][] = [
      ['ABC-123', true],
      ['  abc-1 ', true],
      ['A_1-2', true],
      ['https://acme.atlassian.net/browse/OPS-7?focusedCommentId=1', true],
      ['the crash-3 again', true],
      ['123-4', false],
      ['_A-1', true], // the key inside starts at A
      ['OPS-', false],
      ['login button', false],
      ['', false],
    ];
    for (const [text, reference] of cases) expect(isJiraReference(text), text).toBe(reference);
  });

  it('filters projects by key and name in any letter case', () => {
    const list = [
      { id: '1', key: 'OPS', name: 'Operations' },
      { id: '2', key: 'DEV', name: 'DevOps' },
      { id: '3', key: 'SHOP', name: 'Shops' },
      { id: '4', key: 'WEB', name: 'Website' },
    ];
    expect(filterProjects(list, ' ops ').map((p) => p.key)).toEqual(['OPS', 'DEV', 'SHOP']);
    expect(filterProjects(list, '   ')).toEqual(list);
    expect(filterProjects(list, 'zzz')).toEqual([]);
  });

  it('starts on the remembered type, else a bug, else a task, else the first', () => {
    const cases: [{ id: string; name: string }[], string | null, string][] = [
      [types, null, '2'],
      [types, '3', '3'],
      [types, '99', '2'],
      [[{ id: '1', name: 'Story' }, { id: '3', name: 'task' }], null, '3'],
      [[{ id: '1', name: 'Story' }, { id: '4', name: 'Bug fix' }], null, '1'],
      [[], '3', ''],
    ];
    for (const [list, remembered, chosen] of cases) expect(preferredType(list, remembered)).toBe(chosen);
  });

  it('counts a list with an element, a text not blank or a number as answered', () => {
    const cases: [FieldValue | undefined, boolean][] = [
      [['a'], true],
      [[], false],
      ['x', true],
      [' \t', false],
      [0, true],
      [Number.NaN, false],
      [null, false],
      [undefined, false],
    ];
    for (const [value, answered] of cases) expect(isAnswered(value), JSON.stringify(value)).toBe(answered);
  });

  it('says what a send did', () => {
    const done = (attached: string[], commented: boolean) =>
      doneText({ key: 'OPS-7', created: true, commented, attached, noteCommentMissing: false, problem: null });
    expect(done(['video', 'details'], true)).toBe(': video and system details attached, comment added.');
    expect(done(['video'], false)).toBe(': video attached.');
  });
});

describe('Jira panel', () => {
  it('loads the pickers from the remembered choices and keeps the prefilled answers', async () => {
    const { panel } = await connected();
    expect(panel.project).toBe('OPS');
    expect(panel.issueType).toBe('3');
    expect(panel.answers).toEqual({ priority: 'p1' });
    expect(panel.notesGoInAComment).toBe(true);
    expect(panel.reason).toBe('Teams needs a value.');
  });

  it('drops the ticket types of a project whose answer comes late', async () => {
    const { b, panel } = await connected();
    panel.chooseProject('WEB');
    panel.chooseProject('OPS');
    expect(panel.answers).toEqual({});
    await b.answer('jira_issue_types', [{ id: '3', name: 'Task' }], { projectKey: 'OPS' });
    await b.answer('jira_issue_types', [{ id: '9', name: 'Epic' }], { projectKey: 'WEB' }); // too late
    expect(panel.types.map((t) => t.id)).toEqual(['3']);
    expect(panel.issueType).toBe('3');
    expect(b.asked()).toEqual([['jira_required_fields', { projectKey: 'OPS', issueTypeId: '3' }]]);
    await b.fail('jira_required_fields', 'Jira didn’t answer in time.');
    expect(panel.loadProblem).toBe('Jira didn’t answer in time.');
    // The earlier form's word on where the notes go no longer holds.
    expect(panel.notesGoInAComment).toBe(false);
    // Another type loads its own form, and the old problem goes.
    panel.chooseType('2');
    await b.answer('jira_required_fields', { fields: [], answers: {}, notesGoInAComment: false });
    expect(panel.loadProblem).toBe('');
    expect(panel.notesGoInAComment).toBe(false);
    expect(panel.reason).toBe('');
  });

  it('gives the first reason a new ticket cannot be sent', async () => {
    const { b, panel, inputs } = await connected();
    panel.tick('customfield_1', 'b', true);
    panel.tick('customfield_1', 'a', true);
    expect(panel.answers.customfield_1).toEqual(['b', 'a']);
    panel.tick('customfield_1', 'b', false);
    panel.tick('customfield_1', 'a', false);
    expect(panel.reason).toBe('Teams needs a value.');
    panel.tick('customfield_1', 'a', true);
    expect(panel.reason).toBe('Points needs a value.');
    panel.setAnswer('customfield_2', 0);
    expect(panel.reason).toBe('');
    expect(panel.canSend).toBe(true);

    inputs.title = '  ';
    expect(panel.reason).toBe('Give the clip a title. It becomes the ticket’s summary.');
    inputs.title = 'Crash';
    panel.chooseType('2');
    expect(panel.answers).toEqual({});
    await b.answer('jira_required_fields', {
      fields: [{ id: 'customfield_9', name: 'Sprint', kind: 'unsupported', choices: [] }, ...fields],
      answers: {},
      notesGoInAComment: false,
    });
    expect(panel.reason).toBe('Sprint is required and Vantrel can’t fill it in yet.');
    panel.chooseProject('');
    expect(panel.reason).toBe('Choose a project and a ticket type.');
    panel.chooseMode('existing');
    expect(panel.reason).toBe('Pick the ticket first.');
    expect(panel.goLabel).toBe('Upload to ticket');
  });

  it('finds keys and links, suggests for words, and drops older answers', async () => {
    const { b, panel } = await connected();
    panel.chooseMode('existing');
    // An empty field lists the recent tickets at once.
    expect(b.asked()).toEqual([['jira_suggest', { typed: '' }]]);
    await b.answer('jira_suggest', [ticket]);
    expect(panel.search.suggestions).toEqual([ticket]);

    panel.search.typed('log');
    panel.search.typed('login');
    await vi.advanceTimersByTimeAsync(299);
    expect(b.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    panel.search.typed(' https://acme.atlassian.net/browse/OPS-7 ');
    await vi.advanceTimersByTimeAsync(300);
    expect(b.asked()).toEqual([
      ['jira_suggest', { typed: 'login' }],
      ['jira_find', { typed: 'https://acme.atlassian.net/browse/OPS-7' }],
    ]);
    await b.answer('jira_find', ticket);
    await b.answer('jira_suggest', []); // the older lookup answers last
    expect(panel.search.found).toEqual(ticket);
    expect(panel.search.suggestions).toEqual([]);
    expect(panel.goLabel).toBe('Upload to OPS-7');
    expect(panel.canSend).toBe(true);

    // Picking a suggestion writes its key and asks find after the wait.
    panel.pick({ key: 'WEB-3', summary: 'x', status: null });
    expect(panel.search.text).toBe('WEB-3');
    expect(panel.search.found).toBeNull();
    await vi.advanceTimersByTimeAsync(300);
    await b.fail('jira_find', 'Jira can\'t find WEB-3.');
    expect(panel.search.problem).toBe('Jira can\'t find WEB-3.');

    // Back to a new ticket and again: the pickers are as they were.
    panel.chooseMode('new');
    expect([panel.project, panel.issueType, panel.answers]).toEqual(['OPS', '3', { priority: 'p1' }]);
  });

  it('sends a new ticket with the project, type and answers', async () => {
    const { b, panel } = await connected();
    panel.tick('customfield_1', 'a', true);
    panel.setAnswer('customfield_2', 3);
    const sending = panel.send();
    expect(panel.canSend).toBe(false);
    expect(panel.reason).toBe('');
    panel.flow.progressed({ label: 'video', sent: 50, total: 200 });
    expect(panel.flow.percent).toBe(25);
    expect(JSON.stringify(b.calls[0].args.request)).toBe(
      JSON.stringify({
        clip: 'Vantrel 1', start: 1, end: 5, title: 'Crash', notes: 'n', includeDetails: true, steps: [0, 2],
        target: {
          kind: 'new', project: 'OPS', projectName: 'Operations', issueType: '3',
          fields: { priority: 'p1', customfield_1: ['a'], customfield_2: 3 },
        },
        already: [],
      }),
    );
    await b.answer('jira_send', { key: 'OPS-8', created: true, commented: false, attached: ['video', 'details'], noteCommentMissing: false, problem: null });
    await sending;
    expect([panel.flow.sending, panel.flow.progress]).toEqual([false, null]);
    const copying = panel.copyLink();
    expect(b.asked()).toEqual([['jira_copy_link', { key: 'OPS-8' }]]);
    await b.answer('jira_copy_link', null);
    await copying;
    expect(panel.flow.copied).toBe(true);
    panel.open();
    expect(b.asked()).toEqual([['jira_open_issue', { key: 'OPS-8' }]]);
  });

  it('asks for a comment on an existing ticket only when there is something to say', async () => {
    const cases: [Partial<SendInputs>, boolean, boolean][] = [
      [{ title: '', notes: ' ', steps: [] }, true, false],
      [{ title: '', notes: '', steps: [3] }, true, true],
      [{ title: 'Crash', notes: '', steps: [] }, true, true],
      [{ title: 'Crash', notes: '', steps: [] }, false, false],
    ];
    for (const [inputs, box, comment] of cases) {
      const { panel } = await connected(inputs);
      panel.comment = box;
      panel.mode = 'existing';
      panel.search.found = ticket;
      expect(panel.request(null).target, JSON.stringify([inputs, box])).toEqual({ kind: 'existing', key: 'OPS-7', comment });
    }
  });

  it('retries a partly done send on the ticket it made, with only what is still owed', async () => {
    const created: JiraSendOutcome = {
      key: 'OPS-8', created: true, commented: false, attached: [], noteCommentMissing: true,
      problem: 'The video couldn’t be attached to OPS-8: Jira didn’t answer in time.',
    };
    const onExisting: JiraSendOutcome = { ...created, created: false, attached: ['video'], noteCommentMissing: false };
    const cases: [JiraSendOutcome, boolean, Record<string, unknown>, string[]][] = [
      [created, true, { kind: 'existing', key: 'OPS-8', comment: true }, []],
      [{ ...created, noteCommentMissing: false }, true, { kind: 'existing', key: 'OPS-8', comment: false }, []],
      [onExisting, true, { kind: 'existing', key: 'OPS-8', comment: true }, ['video']],
      [onExisting, false, { kind: 'existing', key: 'OPS-8', comment: false }, ['video']],
      [{ ...onExisting, commented: true }, true, { kind: 'existing', key: 'OPS-8', comment: false }, ['video']],
    ];
    for (const [outcome, box, target, already] of cases) {
      const { panel } = await connected();
      panel.comment = box;
      const request = panel.request(outcome);
      expect([request.target, request.already], JSON.stringify([outcome, box])).toEqual([target, already]);
    }

    const { b, panel } = await connected();
    const first = panel.send();
    await b.answer('jira_send', created);
    await first;
    const retried = panel.send(created);
    expect(panel.flow.outcome).toEqual(created); // kept on screen until the answer
    await b.answer('jira_send', { ...created, attached: ['video', 'details'], commented: true, noteCommentMissing: false, problem: null });
    await retried;
    expect(panel.flow.outcome?.problem).toBeNull();
  });

  it('empties the pickers when Jira is disconnected and loads them again on reconnect', async () => {
    const { b, panel } = await connected();
    const off = panel.refresh();
    await b.answer('jira_status', { connected: false, host: '', name: '', project: null, issueType: null });
    await off;
    expect([panel.projects, panel.project, panel.types, panel.fields]).toEqual([[], '', [], []]);
    const on = panel.refresh();
    await b.answer('jira_status', { connected: true, host: 'acme.atlassian.net', name: 'Tess', project: null, issueType: null });
    await b.fail('jira_projects', 'Jira refused the saved sign-in.');
    await on;
    expect(panel.loadProblem).toBe('Jira refused the saved sign-in.');
  });
});
