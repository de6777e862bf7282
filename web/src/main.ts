import { mount } from 'svelte';
import App from './app/App.svelte';
import './app.css';

// The pages live at the root of the shell's origin; the container that holds
// this script is the application's root element.
const root = document.querySelector('body > div') ?? document.body;
mount(App, { target: root });
