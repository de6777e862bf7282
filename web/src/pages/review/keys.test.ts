import { describe, expect, it } from 'vitest';
import { pageKey, type Focus, type KeyPress } from './keys';

const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  shiftKey: false,
  ...more,
});

describe('page keys', () => {
  it.each<[string, KeyPress, Focus, ReturnType<typeof pageKey>]>([
    ['Ctrl+W in a text field closes', press('w', { ctrlKey: true }), 'field', { kind: 'close' }],
    ['Ctrl+W with Caps Lock closes', press('W', { ctrlKey: true }), 'other', { kind: 'close' }],
    ['Super+W is not the close key', press('w', { metaKey: true }), 'other', null],
    ['Space plays', press(' '), 'other', { kind: 'toggle' }],
    ['Space on a button is the button’s', press(' '), 'button', null],
    ['Space in a field or picker is theirs', press(' '), 'field', null],
    ['[ sets the start', press('['), 'button', { kind: 'start' }],
    ['] sets the end', press(']'), 'other', { kind: 'end' }],
    ['] in a field is typed', press(']'), 'field', null],
    ['Left steps back a second', press('ArrowLeft'), 'other', { kind: 'seek', by: -1 }],
    ['Shift+Right steps a tenth', press('ArrowRight', { shiftKey: true }), 'other', { kind: 'seek', by: 0.1 }],
    ['arrows in a picker are the picker’s', press('ArrowRight'), 'field', null],
    ['Ctrl+Left is left to the browser', press('ArrowLeft', { ctrlKey: true }), 'other', null],
    ['other keys are not handled', press('Enter'), 'other', null],
  ])('%s', (_, key, focus, action) => expect(pageKey(key, focus)).toEqual(action));
});
