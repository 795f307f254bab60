/* Base addresses of the outside services the page itself loads from, named as the core names them
   (src/net/endpoints.hpp). Each user gives its service's name and public default; a host object that
   carries an `endpoints` map {name: address} (a test host) overrides any of them, as the core's
   --endpoints file does on the native side. The address comes back without a trailing "/". */
export function endpoint(name, fallback) {
  let v = fallback;
  try {
    const o = window.__DALVO__ && window.__DALVO__.endpoints;
    if (o && typeof o[name] === 'string' && o[name]) v = o[name];
  } catch (e) { /* the default then */ }
  return String(v).replace(/\/+$/, '');
}
