// The state of a tab that connects a tracker with one pasted secret (GitHub's
// token, Linear's key): the secret being typed, whether a connection is under
// way, and the tab's error line. It lives as long as the settings screen it
// belongs to, so switching tabs keeps the typed secret.

import { callCommand, errorText } from '../../lib';
import type { SettingsScreenState } from './screen.svelte';

/** The fields of a GitHub or Linear status the tab reads. */
export interface TokenStatus {
  connected: boolean;
  /** GitHub's login; empty for Linear. */
  login: string;
  name: string;
}

export function readTokenStatus(value: unknown): TokenStatus | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  return {
    connected: v.connected === true,
    login: typeof v.login === 'string' ? v.login : '',
    name: typeof v.name === 'string' ? v.name : '',
  };
}

export type TokenTracker = 'github' | 'linear';

// The connect command's argument that carries the secret.
const SECRET_ARGUMENT: Record<TokenTracker, string> = { github: 'token', linear: 'key' };

export class TokenTabState {
  secret = $state('');
  connecting = $state(false);
  error = $state('');

  constructor(
    private readonly screen: SettingsScreenState,
    private readonly tracker: TokenTracker,
  ) {}

  get status(): TokenStatus | null {
    return readTokenStatus(this.screen.trackers[this.tracker]);
  }

  get canConnect(): boolean {
    return !this.connecting && this.secret.trim() !== '';
  }

  async connect(): Promise<void> {
    this.connecting = true;
    this.error = '';
    try {
      this.screen.trackers[this.tracker] = await callCommand(`${this.tracker}_connect`, {
        [SECRET_ARGUMENT[this.tracker]]: this.secret,
      });
      this.secret = '';
    } catch (failure) {
      this.error = errorText(failure);
    } finally {
      this.connecting = false;
    }
  }

  async disconnect(): Promise<void> {
    this.error = '';
    try {
      this.screen.trackers[this.tracker] = await callCommand(`${this.tracker}_disconnect`);
    } catch (failure) {
      this.error = errorText(failure);
    }
  }

  /** Opens the tracker's page that makes a token or key. */
  openMakePage(): void {
    const command = this.tracker === 'github' ? 'github_open_token_page' : 'linear_open_key_page';
    callCommand(command).catch(() => undefined);
  }
}

const tabs = new WeakMap<SettingsScreenState, Record<TokenTracker, TokenTabState>>();

/** The tracker's tab state of this settings screen, made on first use. */
export function tokenTab(screen: SettingsScreenState, tracker: TokenTracker): TokenTabState {
  let both = tabs.get(screen);
  if (!both) {
    both = { github: new TokenTabState(screen, 'github'), linear: new TokenTabState(screen, 'linear') };
    tabs.set(screen, both);
  }
  return both[tracker];
}
