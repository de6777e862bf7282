// The voice-over card's records from the back end, its stored warning choice,
// and how the take's sound follows the video.

/** A finished take: its clip, its audio file and where in the clip it sits. */
export interface VoiceTake {
  clip: string;
  path: string;
  offset: number;
  duration: number;
}

/** Whether the card is offered, and the microphone permission. */
export interface VoiceStatusView {
  supported: boolean;
  mic: 'ask' | 'allowed' | 'denied';
}

export function readTake(value: unknown): VoiceTake | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (
    typeof v.clip !== 'string' ||
    typeof v.path !== 'string' ||
    typeof v.offset !== 'number' ||
    typeof v.duration !== 'number'
  )
    return null;
  return { clip: v.clip, path: v.path, offset: v.offset, duration: v.duration };
}

export function readStatus(value: unknown): VoiceStatusView | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const mic = v.mic === 'allowed' || v.mic === 'denied' ? v.mic : 'ask';
  return { supported: v.supported === true, mic };
}

/** The stored choice "Don’t show this again" of the re-record warning. */
export const WARNING_OFF_KEY = 'voice-rerecord-warning-off';

export function warningOff(storage: () => Storage): boolean {
  try {
    return storage().getItem(WARNING_OFF_KEY) === '1';
  } catch {
    return false;
  }
}

export function turnWarningOff(storage: () => Storage): void {
  try {
    storage().setItem(WARNING_OFF_KEY, '1');
  } catch {
    // The warning shows again next time; nothing else depends on it.
  }
}

/** Drift between the take and the video that is put right. */
export const SYNC_SLACK = 0.15;

/** What the take's audio does at one moment. */
export type TakeStep = { kind: 'pause' } | { kind: 'play'; at: number } | { kind: 'seek'; at: number } | { kind: 'keep' };

/**
 * The take sounds only inside its own stretch of the clip, while the video
 * plays and nothing is being recorded.
 */
export function takeStep(
  video: { currentTime: number; paused: boolean } | null,
  recording: boolean,
  take: { offset: number; duration: number },
  audio: { currentTime: number; paused: boolean },
): TakeStep {
  if (!video || recording || video.paused) return { kind: 'pause' };
  const r = video.currentTime - take.offset;
  if (r < 0 || r >= take.duration) return { kind: 'pause' };
  if (audio.paused) return { kind: 'play', at: r };
  if (Math.abs(audio.currentTime - r) > SYNC_SLACK) return { kind: 'seek', at: r };
  return { kind: 'keep' };
}
