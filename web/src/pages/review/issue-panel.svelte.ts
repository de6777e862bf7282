// The state of the GitHub and Linear send panels, which differ only in what
// `IssueTracker` describes: the connection, the picker's list (repositories or
// teams) and the chosen entry, new issue or existing one, the lookup by
// reference or words, and the send. Searches wait 300 ms after the last
// keystroke and carry a request number, so an older answer is dropped.

import { errorText } from '../../lib';
import { Lookup, SEARCH_DELAY_MS } from './lookup.svelte';
import { requestInputs, SendFlow, type Call, type SendInputs } from './send-flow.svelte';

/** What a GitHub or Linear send answers. */
export interface IssueSendOutcome {
  url: string;
  created: boolean;
  videoUrl: string;
  problem: string | null;
}

/** The status answer as the panel reads it. */
export interface Connection {
  connected: boolean;
  /** Who is signed in, as the signed-in line names them. */
  who: string;
  /** The key of the remembered entry, or none. */
  remembered: string | null;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** Reads a status answer: `connected`, the person under `who`, and the
 *  remembered entry's key under `remembered`.`key`. */
export function readConnection(value: unknown, who: string, remembered: string, key: string): Connection | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const entry = v[remembered] as Record<string, unknown> | null | undefined;
  return {
    connected: v.connected === true,
    who: text(v[who]),
    remembered: entry && typeof entry[key] === 'string' ? (entry[key] as string) : null,
  };
}

/** The words of one tracker's panel. */
export interface PanelWords {
  invitation: string;
  /** The mode radio group's name, and the label of its "existing" option. */
  modeName: string;
  existingOption: string;
  lookupLabel: string;
  lookupPlaceholder: string;
  /** Over the recent items, while the lookup field is blank. */
  recentHint: string;
  noEntryReason: string;
  noItemReason: string;
}

/** What one tracker's panel needs to know of its tracker. */
export interface IssueTracker<Entry, Item> {
  id: 'github' | 'linear';
  words: PanelWords;
  status: string;
  readConnection(value: unknown): Connection | null;
  /** Loads the picker's list; `query` is the filter text when there is one. */
  list(call: Call, query: string): Promise<Entry[]>;
  /** The key an entry is chosen by (the select's value). */
  entryKey(entry: Entry): string;
  isReference(trimmed: string): boolean;
  find(call: Call, entry: Entry, typed: string): Promise<Item>;
  suggest(call: Call, entry: Entry, typed: string): Promise<Item[]>;
  /** The reference that names an item: "#12", "ENG-42". */
  itemRef(item: Item): string;
  /** The request's fields after the inputs: the chosen entry and the target. */
  destination(entry: Entry | undefined, found: Item | null, existing: boolean): Record<string, unknown>;
  sendCommand: string;
  openCommand: string;
  copyCommand: string;
}

export class IssuePanelState<Entry, Item> {
  connection: Connection | null = $state.raw(null);
  entries: Entry[] = $state.raw([]);
  chosen = $state('');
  loadProblem = $state('');
  filter = $state('');
  mode: 'new' | 'existing' = $state('new');
  /** The lookup of an existing item; it runs only with a chosen entry. */
  readonly search: Lookup<Item>;
  readonly flow = new SendFlow<IssueSendOutcome>();

  #listRequest = 0;
  #listTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    readonly tracker: IssueTracker<Entry, Item>,
    private readonly call: Call,
    private readonly inputs: () => SendInputs,
  ) {
    this.search = new Lookup<Item>((typed) => {
      const entry = this.entry;
      if (!entry) return null;
      return tracker.isReference(typed)
        ? tracker.find(call, entry, typed).then((found) => ({ found }))
        : tracker.suggest(call, entry, typed).then((suggestions) => ({ suggestions }));
    });
  }

  /** The chosen entry, when it is listed. */
  get entry(): Entry | undefined {
    return this.entries.find((e) => this.tracker.entryKey(e) === this.chosen);
  }

  /** Why the panel cannot send, or none. */
  get reason(): string {
    if (this.chosen === '') return this.tracker.words.noEntryReason;
    if (this.mode === 'existing' && !this.search.found) return this.tracker.words.noItemReason;
    if (this.mode === 'new' && this.inputs().title.trim() === '') return 'Give the clip a title. It becomes the issue’s title.';
    return '';
  }

  get canSend(): boolean {
    return !this.flow.sending && this.reason === '';
  }

  get goLabel(): string {
    if (this.mode === 'new') return 'Create issue and upload';
    return this.search.found ? `Upload to ${this.tracker.itemRef(this.search.found)}` : 'Upload to issue';
  }

  /** Reads the connection; a connected panel loads its list once. */
  async refresh(): Promise<void> {
    let answer: unknown;
    try {
      answer = await this.call(this.tracker.status);
    } catch {
      return;
    }
    this.connection = this.tracker.readConnection(answer);
    if (!this.connection?.connected) {
      this.entries = [];
      this.chosen = '';
      return;
    }
    if (this.entries.length === 0) await this.loadList(true);
  }

  /** Loads the list; only at start does the choice move (to the remembered entry, else the first). */
  async loadList(atStart = false): Promise<void> {
    const request = ++this.#listRequest;
    this.loadProblem = '';
    const key = this.tracker.entryKey;
    try {
      const answer = await this.tracker.list(this.call, atStart ? '' : this.filter);
      if (request !== this.#listRequest) return;
      const chosen = this.entry;
      this.entries = chosen && !answer.some((e) => key(e) === key(chosen)) ? [chosen, ...answer] : answer;
      if (atStart) {
        const remembered = this.connection?.remembered;
        this.chosen =
          remembered && this.entries.some((e) => key(e) === remembered)
            ? remembered
            : this.entries[0] ? key(this.entries[0]) : '';
      }
    } catch (failure) {
      if (request === this.#listRequest) this.loadProblem = errorText(failure);
    }
  }

  /** Typing in the filter: the list loads once typing rests. */
  filterTyped(text: string): void {
    this.filter = text;
    clearTimeout(this.#listTimer);
    this.#listTimer = setTimeout(() => void this.loadList(), SEARCH_DELAY_MS);
  }

  choose(key: string): void {
    this.chosen = key;
    this.search.clear();
    if (this.mode === 'existing') void this.search.run();
  }

  chooseMode(mode: 'new' | 'existing'): void {
    this.mode = mode;
    this.flow.error = '';
    if (mode === 'existing') this.search.start();
  }

  /** A suggestion's reference goes into the field, and the find confirms it. */
  pick(item: Item): void {
    this.search.typed(this.tracker.itemRef(item));
  }

  /** The request of a send; a retry reuses the video of the failed outcome. */
  request(retry: IssueSendOutcome | null): Record<string, unknown> {
    return {
      ...requestInputs(this.inputs()),
      ...this.tracker.destination(this.entry, this.search.found, this.mode === 'existing'),
      videoUrl: retry ? retry.videoUrl : null,
    };
  }

  async send(retry: IssueSendOutcome | null = null): Promise<void> {
    const request = this.request(retry);
    await this.flow.run(() => this.call<IssueSendOutcome>(this.tracker.sendCommand, { request }), retry !== null);
  }

  async copyLink(): Promise<void> {
    const url = this.flow.outcome?.url;
    if (url) await this.flow.copy(() => this.call(this.tracker.copyCommand, { address: url }));
  }

  open(): void {
    const url = this.flow.outcome?.url;
    if (url) this.call(this.tracker.openCommand, { address: url }).catch(() => undefined);
  }
}
