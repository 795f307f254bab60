/* The start-up splash: hidden at once, or a 0.6 s bar and a fade after 700 ms. */
import { $ } from './dom.js';

export function splash(skip) {
  const boot = $('#boot');
  if (skip) {
    boot.classList.add('off');
    return;
  }
  requestAnimationFrame(() => $('#bootBar').classList.add('run'));
  setTimeout(() => boot.classList.add('out'), 700);
}
