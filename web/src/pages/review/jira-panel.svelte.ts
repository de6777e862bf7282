// The Jira send panel's state: the connection, the project, ticket type and
// required-field pickers, new ticket or existing one, the lookup by key, link
// or words, and the send with its progress, outcome and retry. The ticket-type
// and required-field loads share one request number, so switching projects
// quickly drops the answers of the earlier one; lookups wait 300 ms after the
// last keystroke and carry a request number of their own.

import { errorText } from '../../lib';
import { Lookup } from './lookup.svelte';
import { requestInputs, SendFlow, type Call, type SendInputs } from './send-flow.svelte';

export type FieldKind = 'text' | 'select' | 'number' | 'labels' | 'paragraph' | 'multi' | 'date' | 'unsupported';

export interface FieldChoice {
  id: string;
  label: string;
}

export interface RequiredField {
  id: string;
  name: string;
  kind: FieldKind;
  choices: FieldChoice[];
}

/** A value typed or chosen for one required field. */
export type FieldValue = string | number | string[] | null;

export interface JiraStatus {
  connected: boolean;
  host: string;
  name: string;
  project: { key: string } | null;
  issueType: string | null;
}

export interface JiraProject {
  id: string;
  key: string;
  name: string;
}

export interface IssueType {
  id: string;
  name: string;
}

export interface JiraIssueSummary {
  key: string;
  summary: string;
  status: string | null;
}

export interface JiraSendOutcome {
  key: string;
  created: boolean;
  commented: boolean;
  attached: string[];
  noteCommentMissing: boolean;
  problem: string | null;
}

interface RequiredFieldsAnswer {
  fields: RequiredField[];
  answers: Record<string, FieldValue>;
  notesGoInAComment: boolean;
}

/** More projects than this get a filter above the select. */
export const PROJECT_FILTER_FROM = 13;

/** True when the text holds a ticket key, alone or inside a ticket's address. */
export const isJiraReference = (text: string): boolean => /[A-Za-z][A-Za-z0-9_]*-\d+/.test(text.trim());

/** The projects whose "KEY name" holds the filter, letter case ignored. */
export function filterProjects(projects: JiraProject[], filter: string): JiraProject[] {
  const wanted = filter.trim().toLowerCase();
  if (wanted === '') return projects;
  return projects.filter((p) => `${p.key} ${p.name}`.toLowerCase().includes(wanted));
}

/** A list with an element, a text that is not blank, or a number. */
export function isAnswered(value: FieldValue | undefined): boolean {
  if (Array.isArray(value)) return value.length > 0;
  if (typeof value === 'string') return value.trim() !== '';
  return typeof value === 'number' && !Number.isNaN(value);
}

/** The ticket type to start on: the remembered one, else a bug, else a task, else the first. */
export function preferredType(types: IssueType[], remembered: string | null): string {
  const named = (name: string) => types.find((t) => t.name.toLowerCase() === name)?.id;
  return (
    (remembered !== null ? types.find((t) => t.id === remembered)?.id : undefined) ??
    named('bug') ??
    named('task') ??
    types[0]?.id ??
    ''
  );
}

/** What a successful send did, after the ticket's key: ": video and system details attached, comment added." */
export function doneText(outcome: JiraSendOutcome): string {
  return (
    ': ' +
    (outcome.attached.includes('video') ? 'video' : '') +
    (outcome.attached.includes('details') ? ' and system details' : '') +
    ' attached' +
    (outcome.commented ? ', comment added' : '') +
    '.'
  );
}

const listOf = <T>(value: T[] | null | undefined): T[] => (Array.isArray(value) ? value : []);

function readStatus(value: unknown): JiraStatus | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const project = v.project as { key?: unknown } | null;
  return {
    connected: v.connected === true,
    host: typeof v.host === 'string' ? v.host : '',
    name: typeof v.name === 'string' ? v.name : '',
    project: project && typeof project.key === 'string' ? { key: project.key } : null,
    issueType: typeof v.issueType === 'string' ? v.issueType : null,
  };
}

export class JiraPanelState {
  status: JiraStatus | null = $state.raw(null);
  loadProblem = $state('');
  projects: JiraProject[] = $state.raw([]);
  filter = $state('');
  project = $state('');
  types: IssueType[] = $state.raw([]);
  issueType = $state('');
  fields: RequiredField[] = $state.raw([]);
  answers: Record<string, FieldValue> = $state({});
  notesGoInAComment = $state(false);
  comment = $state(true);
  mode: 'new' | 'existing' = $state('new');
  /** The lookup of an existing ticket; it runs with or without a chosen project. */
  readonly search: Lookup<JiraIssueSummary>;
  readonly flow = new SendFlow<JiraSendOutcome>();

  #pickerRequest = 0;

  constructor(
    private readonly call: Call,
    private readonly inputs: () => SendInputs,
  ) {
    this.search = new Lookup<JiraIssueSummary>((typed) =>
      isJiraReference(typed)
        ? call<JiraIssueSummary>('jira_find', { typed }).then((found) => ({ found }))
        : call<JiraIssueSummary[]>('jira_suggest', { typed }).then((suggestions) => ({ suggestions })),
    );
  }

  get filteredProjects(): JiraProject[] {
    return filterProjects(this.projects, this.filter);
  }

  /** The chosen project's name, or its key when the list does not hold it. */
  get projectName(): string {
    return this.projects.find((p) => p.key === this.project)?.name ?? this.project;
  }

  /** Why the panel cannot send, or none. */
  get reason(): string {
    if (this.mode === 'existing') return this.search.found ? '' : 'Pick the ticket first.';
    // A project the filter hides is not what the select shows, so it does not count as chosen.
    if (!this.filteredProjects.some((p) => p.key === this.project) || this.issueType === '')
      return 'Choose a project and a ticket type.';
    if (this.inputs().title.trim() === '') return 'Give the clip a title. It becomes the ticket’s summary.';
    const unsupported = this.fields.find((f) => f.kind === 'unsupported');
    if (unsupported) return `${unsupported.name} is required and Vantrel can’t fill it in yet.`;
    const missing = this.fields.find((f) => !isAnswered(this.answers[f.id]));
    if (missing) return `${missing.name} needs a value.`;
    return '';
  }

  get canSend(): boolean {
    return !this.flow.sending && this.reason === '';
  }

  get goLabel(): string {
    if (this.mode === 'new') return 'Create ticket and upload';
    return this.search.found ? `Upload to ${this.search.found.key}` : 'Upload to ticket';
  }

  /** The text beside the "comment" box. */
  get commentLabel(): string {
    return `Also add my title, notes${this.inputs().steps.length > 0 ? ' and what I did' : ''} as a comment`;
  }

  /** Reads the connection; a connected panel loads its projects once. */
  async refresh(): Promise<void> {
    let answer: unknown;
    try {
      answer = await this.call('jira_status');
    } catch {
      return;
    }
    this.status = readStatus(answer);
    if (!this.status?.connected) {
      this.#pickerRequest++;
      this.projects = [];
      this.project = '';
      this.types = [];
      this.issueType = '';
      this.#clearForm();
      return;
    }
    if (this.projects.length === 0) await this.loadProjects();
  }

  // The required fields, their answers and the word on where the notes go
  // belong to one project and ticket type.
  #clearForm(): void {
    this.fields = [];
    this.answers = {};
    this.notesGoInAComment = false;
  }

  async loadProjects(): Promise<void> {
    this.loadProblem = '';
    try {
      this.projects = listOf(await this.call<JiraProject[]>('jira_projects', { query: '' }));
    } catch (failure) {
      this.loadProblem = errorText(failure);
      return;
    }
    const remembered = this.status?.project?.key;
    this.project =
      remembered && this.projects.some((p) => p.key === remembered) ? remembered : (this.projects[0]?.key ?? '');
    await this.loadTypes(this.status?.issueType ?? null);
  }

  async loadTypes(remembered: string | null): Promise<void> {
    const request = ++this.#pickerRequest;
    this.loadProblem = '';
    this.types = [];
    this.issueType = '';
    this.#clearForm();
    if (this.project === '') return;
    let types: IssueType[];
    try {
      types = await this.call<IssueType[]>('jira_issue_types', { projectKey: this.project });
    } catch (failure) {
      if (request === this.#pickerRequest) this.loadProblem = errorText(failure);
      return;
    }
    if (request !== this.#pickerRequest) return;
    this.types = listOf(types);
    this.issueType = preferredType(this.types, remembered);
    await this.loadFields();
  }

  async loadFields(): Promise<void> {
    const request = ++this.#pickerRequest;
    this.loadProblem = '';
    this.#clearForm();
    if (this.project === '' || this.issueType === '') return;
    try {
      const answer = await this.call<RequiredFieldsAnswer>('jira_required_fields', {
        projectKey: this.project,
        issueTypeId: this.issueType,
      });
      if (request !== this.#pickerRequest) return;
      this.fields = listOf(answer?.fields);
      this.answers = { ...answer?.answers };
      this.notesGoInAComment = answer?.notesGoInAComment === true;
    } catch (failure) {
      if (request === this.#pickerRequest) this.loadProblem = errorText(failure);
    }
  }

  chooseProject(key: string): void {
    this.project = key;
    void this.loadTypes(null);
  }

  chooseType(id: string): void {
    this.issueType = id;
    void this.loadFields();
  }

  setAnswer(id: string, value: FieldValue): void {
    this.answers[id] = value;
  }

  /** Ticks or unticks one choice of a "multi" field. */
  tick(id: string, choice: string, on: boolean): void {
    const now = this.answers[id];
    const list = Array.isArray(now) ? now.filter((c) => c !== choice) : [];
    this.answers[id] = on ? [...list, choice] : list;
  }

  chooseMode(mode: 'new' | 'existing'): void {
    this.mode = mode;
    this.flow.error = '';
    if (mode === 'existing') this.search.start();
  }

  /** A suggestion's key goes into the field, and the find confirms it. */
  pick(item: JiraIssueSummary): void {
    this.search.typed(item.key);
  }

  // The comment is asked for only when there is something to say in it.
  #wantsComment(): boolean {
    const i = this.inputs();
    return this.comment && (i.title.trim() !== '' || i.notes.trim() !== '' || i.steps.length > 0);
  }

  /**
   * The request of a send. A retry continues on the ticket of the partly done
   * outcome as an existing one, attaching only what is not there yet and
   * adding the comment only when it is still owed.
   */
  request(retry: JiraSendOutcome | null): Record<string, unknown> {
    const i = this.inputs();
    let target: Record<string, unknown>;
    if (retry) {
      const owed = !retry.commented && (retry.noteCommentMissing || (!retry.created && this.#wantsComment()));
      target = { kind: 'existing', key: retry.key, comment: owed };
    } else if (this.mode === 'new') {
      target = {
        kind: 'new',
        project: this.project,
        projectName: this.projectName,
        issueType: this.issueType,
        fields: $state.snapshot(this.answers),
      };
    } else {
      target = { kind: 'existing', key: this.search.found?.key ?? '', comment: this.#wantsComment() };
    }
    return { ...requestInputs(i), target, already: retry ? [...retry.attached] : [] };
  }

  /** Sends the clip; "Try again" passes the partly done outcome. */
  send(retry: JiraSendOutcome | null = null): Promise<void> {
    const request = this.request(retry);
    return this.flow.run(() => this.call<JiraSendOutcome>('jira_send', { request }), retry !== null);
  }

  /** Copies the ticket's address; the back end builds it from the key. */
  copyLink(): Promise<void> {
    const key = this.flow.outcome?.key;
    return key ? this.flow.copy(() => this.call('jira_copy_link', { key })) : Promise.resolve();
  }

  open(): void {
    const key = this.flow.outcome?.key;
    if (key) this.call('jira_open_issue', { key }).catch(() => undefined);
  }
}
