#pragma once
// The maker's news document for the launcher and the player's feedback, moved between the page and the
// web site as they are, except that a news item's texts are cut to what a card can show.
namespace dalvo {
class CommandTable;
}

namespace dalvo::maker {

void register_news_commands(CommandTable& t);

}  // namespace dalvo::maker
