// The module both pages share.
export { callCommand, closeWindow, errorText, fileAddress, subscribe } from './bridge';
export { default as Icon } from './Icon.svelte';
export { iconPath } from './icons';
export { platform } from './platform';
