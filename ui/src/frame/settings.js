/* The settings copy's writer: changes apply at once (the look through its hook, look.js) and go to the
   core in one batch 250 ms after the last of them. */
import { bridge } from './bridge.js';
import { errText } from './dom.js';
import { hooks } from './hooks.js';
import { S, setSettingsCopy } from './state.js';
import { toast } from './toasts.js';

/* Changes not yet answered by the core; the start-up load lays them over what it reads. */
export let batch = {};
let batchTimer = 0;
export function setS(key, value) {
  S[key] = value;
  batch[key] = value;
  if ((key === 'discord' || key === 'discord_inst') && hooks.has('sendPresence')) setTimeout(() => hooks.call('sendPresence'), 0);
  clearTimeout(batchTimer);
  batchTimer = setTimeout(flushSettings, 250);
  hooks.call('applyLook');
}
export function flushSettings() {
  const changes = batch;
  batch = {};
  bridge.invoke('settings_set', { changes }).then(reply => {
    if (reply && typeof reply === 'object' && !Array.isArray(reply)) {
      setSettingsCopy(Object.assign(reply, batch));
      hooks.call('applyLook');
    }
    hooks.call('flashSaved');
  }, e => toast('Не вдалося зберегти', errText(e), '!'));
}
