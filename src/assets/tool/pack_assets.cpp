// Build step: compresses interface files with brotli into a C++ source that defines one asset set.
//   pack_assets OUT.cpp QUALIFIED::FUNCTION [/key=FILE ...]
// Missing files are left out. For every .js file the SHA-256 script hash (over the text with CR LF
// turned into LF) is recorded; for every HTML file the hashes of its inline scripts.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool read_all(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

std::string crlf_to_lf(const std::string& s) {
    std::string o;
    o.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        o.push_back(s[i]);
    }
    return o;
}

std::string hash_text(const std::string& text) {
    std::string lf = crlf_to_lf(text);
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(lf.data(), lf.size(), md, &n, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int len = EVP_EncodeBlock(b64, md, static_cast<int>(n));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), len) + "'";
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    std::string low = lower(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        std::size_t tag_end = low.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = low.substr(pos, tag_end - pos);
        std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                       tag.find("\nsrc=") != std::string::npos;
        if (!has_src) {
            std::string body = html.substr(tag_end + 1, close - tag_end - 1);
            if (!body.empty()) out.push_back(body);
        }
        pos = close + 8;
    }
    return out;
}

bool ends_with(const std::string& s, const std::string& suf) {
    return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

std::string c_string(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o.push_back('\\');
            o.push_back(static_cast<char>(c));
        } else if (c < 32 || c > 126) {
            char b[8];
            std::snprintf(b, sizeof b, "\\%03o", c);
            o += b;
        } else {
            o.push_back(static_cast<char>(c));
        }
    }
    return o + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: pack_assets OUT.cpp NAMESPACE::FUNCTION [/key=FILE ...]\n";
        return 2;
    }
    std::string out_path = argv[1];
    std::string qualified = argv[2];
    auto sep = qualified.rfind("::");
    std::string ns = sep == std::string::npos ? "" : qualified.substr(0, sep);
    std::string fn = sep == std::string::npos ? qualified : qualified.substr(sep + 2);

    struct Entry {
        std::string key;
        std::string packed;
    };
    std::vector<Entry> entries;
    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        auto eq = a.find('=');
        if (eq == std::string::npos || a.empty() || a[0] != '/') {
            std::cerr << "pack_assets: bad entry " << a << "\n";
            return 2;
        }
        std::string key = a.substr(0, eq), file = a.substr(eq + 1);
        std::string data;
        if (!read_all(file, data)) continue;  // not there (yet): left out
        std::string packed(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
        std::size_t packed_size = packed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                                   reinterpret_cast<const uint8_t*>(data.data()), &packed_size,
                                   reinterpret_cast<uint8_t*>(packed.data()))) {
            std::cerr << "pack_assets: cannot compress " << file << "\n";
            return 1;
        }
        packed.resize(packed_size);
        entries.push_back({key, packed});
        std::string lk = lower(key);
        if (ends_with(lk, ".js")) script_hashes.push_back(hash_text(data));
        if (ends_with(lk, ".html")) {
            auto& list = page_hashes[key];
            for (auto& s : inline_scripts(data)) list.push_back(hash_text(s));
        }
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    std::ostringstream o;
    o << "// Generated by pack_assets at build time. Do not edit.\n#include \"assets/assets.hpp\"\n\n";
    o << "namespace {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        o << "const unsigned char file_" << i << "[] = {";
        const auto& p = entries[i].packed;
        for (std::size_t j = 0; j < p.size(); ++j) {
            if (j % 24 == 0) o << "\n";
            o << static_cast<unsigned>(static_cast<unsigned char>(p[j])) << ",";
        }
        o << "};\n";
    }
    o << "}  // namespace\n\n";
    if (!ns.empty()) o << "namespace " << ns << " {\n\n";
    o << "const dalvo::assets::AssetSet& " << fn << "() {\n";
    o << "    static const dalvo::assets::AssetSet set(\n        {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        o << "            {" << c_string(entries[i].key) << ", file_" << i << ", sizeof file_" << i << "},\n";
    o << "        },\n        {\n";
    for (auto& h : script_hashes) o << "            " << c_string(h) << ",\n";
    o << "        },\n        {\n";
    for (auto& [page, list] : page_hashes) {
        o << "            {" << c_string(page) << ", {";
        for (auto& h : list) o << c_string(h) << ", ";
        o << "}},\n";
    }
    o << "        });\n    return set;\n}\n";
    if (!ns.empty()) o << "\n}  // namespace " << ns << "\n";

    std::string text = o.str();
    std::string old;
    if (read_all(out_path, old) && old == text) return 0;
    std::ofstream f(out_path, std::ios::binary | std::ios::trunc);
    f << text;
    return f ? 0 : 1;
}
