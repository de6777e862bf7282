// What the send panel knows of GitHub: repositories picked by their full name,
// issues and pull requests found by number or link.

import { readConnection, type IssueTracker } from './issue-panel.svelte';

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

/** A host name as a pattern that matches it literally. */
export const hostPattern = (host: string) => host.replace(/\./g, '\\.');

/** The host name of a web origin of this build. */
export function webHost(origin: string): string {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}

/** True when the trimmed text names one issue or pull request rather than words. */
export function isGithubReference(text: string, webHost: string): boolean {
  const t = text.trim();
  if (/^#?\d+$/.test(t) || /^[\w.-]+\/[\w.-]+#\d+$/.test(t)) return true;
  return new RegExp(`${hostPattern(webHost)}\\/[\\w.-]+\\/[\\w.-]+\\/(issues|pull)\\/\\d+`).test(t);
}

export function github(host: string): IssueTracker<RepoSummary, GithubIssueSummary> {
  return {
    id: 'github',
    words: {
      invitation: 'Connect GitHub to put this clip straight onto an issue or pull request, with the video playing in the page.',
      modeName: 'github-mode',
      existingOption: 'Existing issue or PR',
      lookupLabel: 'Issue or pull request',
      lookupPlaceholder: '#123, a link, or words from the title',
      recentHint: 'Recent in this repository',
      noEntryReason: 'Choose a repository.',
      noItemReason: 'Pick the issue or pull request first.',
    },
    status: 'github_status',
    readConnection: (v) => readConnection(v, 'login', 'repo', 'fullName'),
    list: (call, query) => call<RepoSummary[]>('github_repos', { query }),
    entryKey: (repo) => repo.fullName,
    isReference: (typed) => isGithubReference(typed, host),
    find: (call, repo, typed) => call<GithubIssueSummary>('github_find', { repo: repo.fullName, typed }),
    suggest: (call, repo, typed) => call<GithubIssueSummary[]>('github_suggest', { repo: repo.fullName, typed }),
    itemRef: (item) => `#${item.number}`,
    destination: (repo, found, existing) => ({
      repo: repo?.fullName ?? '',
      target: existing ? { kind: 'existing', number: found?.number ?? 0 } : { kind: 'new' },
    }),
    sendCommand: 'github_send',
    openCommand: 'github_open',
    copyCommand: 'github_copy_link',
  };
}
