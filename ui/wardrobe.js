/* Wardrobe page: skins and capes with live 3D figures. The main script calls open() every time the
   wardrobe is shown and passes the helpers it shares with the page. */
window.DalvoWardrobe = {
  open() {}
};
