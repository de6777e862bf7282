// Where the review page can send a clip: the trackers in their fixed order,
// the one the tester prefers (remembered in the page's storage), and the one
// shown, which falls back when the preferred one is not connected.

export const TRACKERS = ['jira', 'github', 'linear'] as const;
export type Tracker = (typeof TRACKERS)[number];

export const TRACKER_LABELS: Record<Tracker, string> = { jira: 'Jira', github: 'GitHub', linear: 'Linear' };

/** The storage key of the preferred tracker. */
export const TRACKER_KEY = 'tracker';

/** The preferred tracker as stored; anything else, or no storage, is Jira. */
export function storedTracker(read: () => string | null): Tracker {
  try {
    const value = read();
    return value === 'github' || value === 'linear' ? value : 'jira';
  } catch {
    return 'jira';
  }
}

/** The connected trackers, in the fixed order. */
export const connectedTrackers = (connected: Record<Tracker, boolean>): Tracker[] =>
  TRACKERS.filter((t) => connected[t]);

/** The preferred tracker when connected, else the first connected one, else Jira. */
export function shownTracker(preferred: Tracker, connected: Record<Tracker, boolean>): Tracker {
  if (connected[preferred]) return preferred;
  return connectedTrackers(connected)[0] ?? 'jira';
}
