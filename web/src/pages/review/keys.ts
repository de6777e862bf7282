// The review page's keys, anywhere in the window.

export type PageKey =
  | { kind: 'close' }
  | { kind: 'toggle' }
  | { kind: 'start' }
  | { kind: 'end' }
  | { kind: 'seek'; by: number };

/** What holds the keyboard focus: a control that takes keys itself, a button, or neither. */
export type Focus = 'field' | 'button' | 'other';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

// Controls that use Space, the arrows or the brackets themselves: text,
// pickers, disclosures and the trim handles.
const TAKES_KEYS = 'input, textarea, select, summary, [role="slider"]';

/** Classifies the element that has the focus. */
export function focusOf(element: Element | null): Focus {
  if (!element) return 'other';
  if (element.closest(TAKES_KEYS) || (element as HTMLElement).isContentEditable) return 'field';
  if (element.closest('button')) return 'button';
  return 'other';
}

/**
 * The page's action for a key press, or null when the key is left to the
 * focused control or to the browser. Ctrl+W closes the window from anywhere.
 */
export function pageKey(press: KeyPress, focus: Focus): PageKey | null {
  if (press.ctrlKey && !press.altKey && !press.metaKey && press.key.toLowerCase() === 'w') {
    return { kind: 'close' };
  }
  if (focus === 'field' || press.ctrlKey || press.altKey || press.metaKey) return null;
  switch (press.key) {
    case ' ':
      return focus === 'button' ? null : { kind: 'toggle' };
    case '[':
      return { kind: 'start' };
    case ']':
      return { kind: 'end' };
    case 'ArrowLeft':
      return { kind: 'seek', by: press.shiftKey ? -0.1 : -1 };
    case 'ArrowRight':
      return { kind: 'seek', by: press.shiftKey ? 0.1 : 1 };
    default:
      return null;
  }
}
