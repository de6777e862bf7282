// The lookup of an existing issue or ticket that every send panel shares: the
// field's text, the search 300 ms after the last keystroke, the found item or
// the suggestions, and the problem. Each search carries a request number, so
// the answer of an older one is dropped.

import { errorText } from '../../lib';

/** How long typing waits before a search. */
export const SEARCH_DELAY_MS = 300;

/** What one search gave: the item a reference names, or suggestions for words. */
export type LookupAnswer<Item> = { found: Item } | { suggestions: Item[] };

export class Lookup<Item> {
  text = $state('');
  found: Item | null = $state.raw(null);
  suggestions: Item[] = $state.raw([]);
  problem = $state('');

  #request = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;

  /** `ask` searches for the trimmed text, or gives null when no search can run yet. */
  constructor(private readonly ask: (trimmed: string) => Promise<LookupAnswer<Item>> | null) {}

  /** An edit of the field: the search runs once typing rests. */
  typed(text: string): void {
    this.text = text;
    this.found = null;
    this.problem = '';
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => void this.run(), SEARCH_DELAY_MS);
  }

  /** Forgets what the last search gave; a search still running is dropped
   *  too, as it asked about what was chosen before. */
  clear(): void {
    this.#request++;
    this.found = null;
    this.problem = '';
    this.suggestions = [];
  }

  /** Searches at once when nothing is shown yet; an empty field lists the recent items. */
  start(): void {
    if (this.suggestions.length === 0 && !this.found) void this.run();
  }

  async run(): Promise<void> {
    const asked = this.ask(this.text.trim());
    if (!asked) return;
    const request = ++this.#request;
    try {
      const answer = await asked;
      if (request !== this.#request) return;
      if ('found' in answer) {
        this.found = answer.found;
        this.suggestions = [];
      } else {
        this.suggestions = Array.isArray(answer.suggestions) ? answer.suggestions : [];
      }
    } catch (failure) {
      if (request === this.#request) this.problem = errorText(failure);
    }
  }
}
