// What the send panel knows of Linear: teams picked by their id, issues found
// by identifier or link.

import { hostPattern } from './github-panel';
import { readConnection, type IssueTracker } from './issue-panel.svelte';

export interface TeamSummary {
  id: string;
  key: string;
  name: string;
}

export interface IssueInfo {
  id: string;
  identifier: string;
  title: string;
  url: string;
  state: string;
}

/** True when the trimmed text names one issue rather than words. */
export function isLinearReference(text: string, webHost: string): boolean {
  const t = text.trim();
  if (/^[A-Za-z][A-Za-z0-9]{0,9}-\d+$/.test(t)) return true;
  return new RegExp(`${hostPattern(webHost)}\\/[^/]+\\/issue\\/[A-Za-z][A-Za-z0-9]*-\\d+`).test(t);
}

export function linear(host: string): IssueTracker<TeamSummary, IssueInfo> {
  return {
    id: 'linear',
    words: {
      invitation: 'Connect Linear to put this clip straight onto an issue, new or existing, with the video playing in it.',
      modeName: 'linear-mode',
      existingOption: 'Existing issue',
      lookupLabel: 'Issue',
      lookupPlaceholder: 'ENG-123, a link, or words from the title',
      recentHint: 'Recent in this team',
      noEntryReason: 'Choose a team.',
      noItemReason: 'Pick the issue first.',
    },
    status: 'linear_status',
    readConnection: (v) => readConnection(v, 'name', 'team', 'id'),
    list: (call) => call<TeamSummary[]>('linear_teams'),
    entryKey: (team) => team.id,
    isReference: (typed) => isLinearReference(typed, host),
    find: (call, _team, typed) => call<IssueInfo>('linear_find', { typed }),
    suggest: (call, team, typed) => call<IssueInfo[]>('linear_suggest', { teamId: team.id, teamKey: team.key, typed }),
    itemRef: (item) => item.identifier,
    destination: (team, found, existing) => ({
      team: team ? { id: team.id, key: team.key, name: team.name } : null,
      target: existing ? { kind: 'existing', identifier: found?.identifier ?? '' } : { kind: 'new' },
    }),
    sendCommand: 'linear_send',
    openCommand: 'linear_open',
    copyCommand: 'linear_copy_link',
  };
}
