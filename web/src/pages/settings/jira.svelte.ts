// The Jira tab's own state: the token form's fields (kept while the settings
// screen is open, across tab changes), the browser sign-in and its site
// choice, and the tab's error line. The status itself is the screen's.

import { errorText } from '../../lib';
import type { Call } from './screen.svelte';

export interface JiraStatus {
  connected: boolean;
  auth: string;
  host: string;
  email: string;
  name: string;
  oauthAvailable: boolean;
}

export interface JiraSite {
  id: string;
  name: string;
  url: string;
}

/** The status as the tab reads it; null for anything that is not one. */
export function readJiraStatus(value: unknown): JiraStatus | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const text = (key: string) => (typeof v[key] === 'string' ? (v[key] as string) : '');
  return {
    connected: v.connected === true,
    auth: text('auth'),
    host: text('host'),
    email: text('email'),
    name: text('name'),
    oauthAvailable: v.oauthAvailable === true,
  };
}

/** A site's address without its leading "https://". */
export function siteAddress(url: string): string {
  return url.startsWith('https://') ? url.slice('https://'.length) : url;
}

export class JiraConnection {
  site = $state('');
  email = $state('');
  token = $state('');
  connecting = $state(false);
  waiting = $state(false);
  sites: JiraSite[] = $state.raw([]);
  error = $state('');

  constructor(
    private readonly call: Call,
    private readonly setStatus: (status: unknown) => void,
  ) {}

  get canConnect(): boolean {
    return !this.connecting && this.site.trim() !== '' && this.email.trim() !== '' && this.token.trim() !== '';
  }

  async connectWithToken(): Promise<void> {
    this.connecting = true;
    this.error = '';
    try {
      this.setStatus(await this.call('jira_connect', { site: this.site, email: this.email, token: this.token }));
      this.token = '';
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.connecting = false;
    }
  }

  async signIn(): Promise<void> {
    this.error = '';
    this.sites = [];
    this.waiting = true;
    try {
      const answer = (await this.call('jira_sign_in')) as { status?: unknown; sites?: unknown };
      this.setStatus(answer?.status ?? null);
      this.sites = Array.isArray(answer?.sites) ? (answer.sites as JiraSite[]) : [];
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.waiting = false;
    }
  }

  async chooseSite(id: string): Promise<void> {
    this.error = '';
    try {
      this.setStatus(await this.call('jira_choose_site', { id }));
      this.sites = [];
    } catch (e) {
      this.error = errorText(e);
    }
  }

  cancel(): void {
    this.call('jira_cancel_sign_in').catch(() => undefined);
    this.sites = [];
  }

  async disconnect(): Promise<void> {
    this.error = '';
    try {
      this.setStatus(await this.call('jira_disconnect'));
    } catch (e) {
      this.error = errorText(e);
    }
  }

  openTokenPage(): void {
    this.call('jira_open_token_page').catch(() => undefined);
  }
}
