// Serves a Modrinth table from a JSON file on 127.0.0.1, for page flows and benchmarks:
//   fake_modrinth TABLE.json [--http]
// TABLE.json: {"projects": [...], "versions": [...], "files": {name: text}, "search": {...}}; a file
// object's "url" may use "{base}" for this server's address. The first line on standard output is
// {"api": "<base>/v2", "base": "<base>", "ca": "<CA certificate file, empty with --http>"}.
// It serves until standard input closes.
#include <iostream>
#include <string>

#include "fakes/modrinth/fake_modrinth.hpp"
#include "support/fake_server.hpp"
#include "support/files.hpp"

int main(int argc, char** argv) {
    using namespace dalvo;
    if (argc < 2) {
        std::cerr << "usage: fake_modrinth TABLE.json [--http]\n";
        return 2;
    }
    bool tls = !(argc > 2 && std::string(argv[2]) == "--http");
    auto text = read_file(argv[1]);
    if (!text) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    test::FakeModrinth mr(tls);
    std::string table = *text;
    for (std::size_t p; (p = table.find("{base}")) != std::string::npos;) table.replace(p, 6, mr.url());
    auto doc = parse_lenient(table);
    if (!doc || !doc->is_object()) {
        std::cerr << "the table is not a JSON object\n";
        return 1;
    }
    mr.load_table(*doc);
    Json hello = {{"api", mr.url() + "/v2"}, {"base", mr.url()}, {"ca", tls ? test::TestCa::get().ca_cert : ""}};
    std::cout << hello.dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
