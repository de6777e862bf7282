// Drives the review page's video: seeking, playing the kept part and
// stopping at its end.

import { errorText } from '../../lib';
import { clamp, endFrame, restartsAtStart } from './trim';

/** What the player reads from the page and tells it. */
export interface PlaybackHost {
  /** The kept part and the clip's length, as they are now. */
  range(): { start: number; end: number; duration: number };
  /** A voice-over take is running: the player keeps still. */
  locked(): boolean;
  setPosition(t: number): void;
  setPlaying(playing: boolean): void;
  log(message: string): void;
}

export class Playback {
  #host: PlaybackHost;
  #video: HTMLVideoElement | null = null;
  #following = false;
  #frame = 0;

  constructor(host: PlaybackHost) {
    this.#host = host;
  }

  /** Follows `video` until the returned function is called. */
  attach(video: HTMLVideoElement): () => void {
    this.#video = video;
    const on: Record<string, () => void> = {
      play: () => {
        this.#host.setPlaying(true);
        this.#stopFollowing();
        this.#following = true;
        this.#frame = requestAnimationFrame(this.#onFrame);
      },
      pause: () => {
        this.#host.setPlaying(false);
        this.#stopFollowing();
        this.#host.setPosition(video.currentTime);
      },
      seeked: () => this.#host.setPosition(video.currentTime),
      // A new source (another clip) ends playing without a "pause".
      emptied: () => {
        this.#host.setPlaying(false);
        this.#stopFollowing();
      },
      // Animation frames stop while the window is hidden or covered; the
      // player's own time updates still arrive, so they too stop at the end.
      timeupdate: () => {
        if (this.#following) this.#follow();
      },
    };
    for (const [name, fn] of Object.entries(on)) video.addEventListener(name, fn);
    return () => {
      for (const [name, fn] of Object.entries(on)) video.removeEventListener(name, fn);
      this.#stopFollowing();
      if (this.#video === video) this.#video = null;
    };
  }

  /** Pauses and shows the frame at `t`, within the clip. */
  seek(t: number): void {
    const video = this.#video;
    if (!video || this.#host.locked()) return;
    video.pause();
    video.currentTime = clamp(t, 0, this.#host.range().duration);
    this.#host.setPosition(video.currentTime);
  }

  /** Pauses a playing video; otherwise plays the kept part, from its start when at its end or before it. */
  toggle(): void {
    const video = this.#video;
    if (!video || this.#host.locked()) return;
    if (!video.paused) {
      video.pause();
      return;
    }
    const { start, end } = this.#host.range();
    if (restartsAtStart(video.currentTime, start, end)) video.currentTime = start;
    video.play().catch((error) => this.#host.log(`play refused: ${errorText(error)}`));
  }

  #onFrame = (): void => {
    if (!this.#following) return;
    this.#follow();
    if (this.#following) this.#frame = requestAnimationFrame(this.#onFrame);
  };

  #follow(): void {
    const video = this.#video;
    if (!video) return;
    const { start, end } = this.#host.range();
    if (video.currentTime < end) {
      this.#host.setPosition(video.currentTime);
      return;
    }
    this.#stopFollowing();
    video.pause();
    video.currentTime = Math.max(start, endFrame(end));
    this.#host.setPosition(video.currentTime);
  }

  #stopFollowing(): void {
    this.#following = false;
    cancelAnimationFrame(this.#frame);
  }
}
