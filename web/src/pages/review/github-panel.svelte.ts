// The GitHub send panel's state: the connection, the repository list with its
// filter, new issue or existing one, the lookup by number, link or words, and
// the send with its progress and outcome. Searches wait 300 ms after the last
// keystroke and carry a request number, so an older answer is dropped.

import { errorText } from '../../lib';

export type Call = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

/** How long typing waits before a search. */
export const SEARCH_DELAY_MS = 300;

export interface RepoSummary {
  id: number;
  fullName: string;
  private: boolean;
}

export interface GithubIssueSummary {
  number: number;
  title: string;
  state: string;
  isPr: boolean;
  url: string;
}

export interface GithubSendOutcome {
  url: string;
  created: boolean;
  videoUrl: string;
  problem: string | null;
}

export interface UploadProgress {
  label: string;
  sent: number;
  total: number;
}

export interface GithubConnection {
  connected: boolean;
  login: string;
  repo: { id: number; fullName: string } | null;
}

/** What the review page hands every send panel, always current. */
export interface SendInputs {
  clip: string;
  title: string;
  notes: string;
  start: number;
  end: number;
  includeDetails: boolean;
  steps: number[];
}

const escapeDots = (host: string) => host.replace(/\./g, '\\.');

/** True when the typed text names one issue or pull request rather than words. */
export function isGithubReference(text: string, webHost: string): boolean {
  const t = text.trim();
  if (/^#?\d+$/.test(t) || /^[\w.-]+\/[\w.-]+#\d+$/.test(t)) return true;
  return new RegExp(`${escapeDots(webHost)}\\/[\\w.-]+\\/[\\w.-]+\\/(issues|pull)\\/\\d+`).test(t);
}

/** The host name of the GitHub web origin this build talks to. */
export function webHost(origin: string): string {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}

function readConnection(value: unknown): GithubConnection | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const repo = v.repo as { id?: unknown; fullName?: unknown } | null;
  return {
    connected: v.connected === true,
    login: typeof v.login === 'string' ? v.login : '',
    repo: repo && typeof repo.fullName === 'string' ? { id: Number(repo.id), fullName: repo.fullName } : null,
  };
}

export class GithubPanelState {
  connection: GithubConnection | null = $state.raw(null);
  repos: RepoSummary[] = $state.raw([]);
  repo = $state('');
  loadProblem = $state('');
  filter = $state('');
  mode: 'new' | 'existing' = $state('new');
  lookup = $state('');
  found: GithubIssueSummary | null = $state.raw(null);
  suggestions: GithubIssueSummary[] = $state.raw([]);
  lookupProblem = $state('');
  sending = $state(false);
  progress: UploadProgress | null = $state.raw(null);
  sendError = $state('');
  outcome: GithubSendOutcome | null = $state.raw(null);
  copied = $state(false);

  #listRequest = 0;
  #lookupRequest = 0;
  #listTimer: ReturnType<typeof setTimeout> | undefined;
  #lookupTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly call: Call,
    private readonly inputs: () => SendInputs,
    private readonly host: string,
  ) {}

  /** Why the panel cannot send, or none. */
  get reason(): string {
    if (this.repo === '') return 'Choose a repository.';
    if (this.mode === 'existing' && !this.found) return 'Pick the issue or pull request first.';
    if (this.mode === 'new' && this.inputs().title.trim() === '') return 'Give the clip a title. It becomes the issue’s title.';
    return '';
  }

  get canSend(): boolean {
    return !this.sending && this.reason === '';
  }

  get goLabel(): string {
    if (this.mode === 'new') return 'Create issue and upload';
    return this.found ? `Upload to #${this.found.number}` : 'Upload to issue';
  }

  /** The percentage shown while uploading. */
  get percent(): number {
    const p = this.progress;
    return p && p.total > 0 ? Math.round((p.sent / p.total) * 100) : 0;
  }

  /** Reads the connection; a connected panel loads its list once. */
  async refresh(): Promise<void> {
    let answer: unknown;
    try {
      answer = await this.call('github_status');
    } catch {
      return;
    }
    this.connection = readConnection(answer);
    if (!this.connection?.connected) {
      this.repos = [];
      this.repo = '';
      return;
    }
    if (this.repos.length === 0) await this.loadRepos(true);
  }

  async loadRepos(atStart = false): Promise<void> {
    const request = ++this.#listRequest;
    this.loadProblem = '';
    try {
      const answer = await this.call<RepoSummary[]>('github_repos', { query: atStart ? '' : this.filter });
      if (request !== this.#listRequest) return;
      const chosen = this.repos.find((r) => r.fullName === this.repo);
      this.repos = chosen && !answer.some((r) => r.fullName === chosen.fullName) ? [chosen, ...answer] : answer;
      if (atStart) {
        const remembered = this.connection?.repo?.fullName;
        this.repo = remembered && this.repos.some((r) => r.fullName === remembered)
          ? remembered
          : (this.repos[0]?.fullName ?? '');
      }
    } catch (failure) {
      if (request === this.#listRequest) this.loadProblem = errorText(failure);
    }
  }

  /** Typing in the filter: the list loads once typing rests. */
  filterTyped(text: string): void {
    this.filter = text;
    clearTimeout(this.#listTimer);
    this.#listTimer = setTimeout(() => void this.loadRepos(), SEARCH_DELAY_MS);
  }

  chooseRepo(fullName: string): void {
    this.repo = fullName;
    this.found = null;
    this.lookupProblem = '';
    this.suggestions = [];
    if (this.mode === 'existing') void this.runLookup();
  }

  chooseMode(mode: 'new' | 'existing'): void {
    this.mode = mode;
    this.sendError = '';
    if (mode === 'existing' && this.suggestions.length === 0 && !this.found) void this.runLookup();
  }

  lookupTyped(text: string): void {
    this.lookup = text;
    this.found = null;
    this.lookupProblem = '';
    clearTimeout(this.#lookupTimer);
    this.#lookupTimer = setTimeout(() => void this.runLookup(), SEARCH_DELAY_MS);
  }

  pickSuggestion(item: GithubIssueSummary): void {
    this.lookupTyped(`#${item.number}`);
  }

  async runLookup(): Promise<void> {
    if (this.repo === '') return;
    const typed = this.lookup.trim();
    const request = ++this.#lookupRequest;
    try {
      if (isGithubReference(typed, this.host)) {
        const item = await this.call<GithubIssueSummary>('github_find', { repo: this.repo, typed });
        if (request !== this.#lookupRequest) return;
        this.found = item;
        this.suggestions = [];
      } else {
        const items = await this.call<GithubIssueSummary[]>('github_suggest', { repo: this.repo, typed });
        if (request !== this.#lookupRequest) return;
        this.suggestions = items;
      }
    } catch (failure) {
      if (request === this.#lookupRequest) this.lookupProblem = errorText(failure);
    }
  }

  /** The request of a send; a retry reuses the video of the failed outcome. */
  request(retry: GithubSendOutcome | null): Record<string, unknown> {
    const i = this.inputs();
    return {
      clip: i.clip,
      start: i.start,
      end: i.end,
      title: i.title,
      notes: i.notes,
      includeDetails: i.includeDetails,
      steps: i.steps,
      repo: this.repo,
      target: this.mode === 'new' ? { kind: 'new' } : { kind: 'existing', number: this.found?.number ?? 0 },
      videoUrl: retry ? retry.videoUrl : null,
    };
  }

  async send(retry: GithubSendOutcome | null = null): Promise<void> {
    this.sending = true;
    this.sendError = '';
    this.progress = null;
    this.copied = false;
    if (!retry) this.outcome = null;
    try {
      this.outcome = await this.call<GithubSendOutcome>('github_send', { request: this.request(retry) });
    } catch (failure) {
      this.sendError = errorText(failure);
    } finally {
      this.sending = false;
      this.progress = null;
    }
  }

  /** A "github-progress" event. */
  progressed(progress: UploadProgress): void {
    if (this.sending) this.progress = progress;
  }

  async copyLink(): Promise<void> {
    if (!this.outcome?.url) return;
    try {
      await this.call('github_copy_link', { address: this.outcome.url });
      this.copied = true;
    } catch {
      // A clipboard that would not take the link shows nothing.
    }
  }

  open(): void {
    if (this.outcome?.url) this.call('github_open', { address: this.outcome.url }).catch(() => undefined);
  }
}
