/* Wardrobe page: skins and capes with live 3D figures (served as /wardrobe.js, its own bundle).
   The main script calls open() every time the wardrobe is shown and passes the helpers it shares with
   the page ($, $$, toast, esc, ico, bridge, knob, page); this bundle imports nothing of the frame, so
   the page state stays in one place. */
window.DalvoWardrobe = {
  open() {}
};
