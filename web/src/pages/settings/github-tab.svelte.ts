// The GitHub tab's own state: the token being typed, whether a connection is
// under way, and the tab's error line. It lives as long as the settings
// screen it belongs to, so switching tabs keeps the typed token.

import { callCommand, errorText } from '../../lib';
import type { SettingsScreenState } from './screen.svelte';

/** The fields of `github_status` the tab reads. */
export interface GithubStatus {
  connected: boolean;
  login: string;
  name: string;
}

export function readGithubStatus(value: unknown): GithubStatus | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  return {
    connected: v.connected === true,
    login: typeof v.login === 'string' ? v.login : '',
    name: typeof v.name === 'string' ? v.name : '',
  };
}

export class GithubTabState {
  token = $state('');
  connecting = $state(false);
  error = $state('');

  constructor(private readonly screen: SettingsScreenState) {}

  get status(): GithubStatus | null {
    return readGithubStatus(this.screen.trackers.github);
  }

  get canConnect(): boolean {
    return !this.connecting && this.token.trim() !== '';
  }

  async connect(): Promise<void> {
    this.connecting = true;
    this.error = '';
    try {
      this.screen.trackers.github = await callCommand('github_connect', { token: this.token });
      this.token = '';
    } catch (failure) {
      this.error = errorText(failure);
    } finally {
      this.connecting = false;
    }
  }

  async disconnect(): Promise<void> {
    this.error = '';
    try {
      this.screen.trackers.github = await callCommand('github_disconnect');
    } catch (failure) {
      this.error = errorText(failure);
    }
  }
}

const tabs = new WeakMap<SettingsScreenState, GithubTabState>();

/** The tab state of this settings screen, made on first use. */
export function githubTab(screen: SettingsScreenState): GithubTabState {
  let tab = tabs.get(screen);
  if (!tab) {
    tab = new GithubTabState(screen);
    tabs.set(screen, tab);
  }
  return tab;
}
