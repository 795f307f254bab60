#pragma once
// Base addresses of every outside service. Each user names its service and the public default at the
// call site; tests (and the invoke tool's --endpoints file) override any of them by name.
#include <string>
#include <string_view>

#include "build_config.hpp"
#include "support/json.hpp"

namespace dalvo::net {

struct Endpoint {
    std::string_view name;
    std::string_view default_url;
};

// The DNS-over-HTTPS resolver that answers SRV look-ups in JSON at "/dns-query".
inline constexpr Endpoint kDnsOverHttps{"dns_over_https", "https://cloudflare-dns.com"};
// The maker's web site (its root is also the address shown in Discord).
inline constexpr Endpoint kDalvoSite{"dalvo_site", "https://" DALVO_DOMAIN};

// The address of a service: the override set for its name, else its default.
std::string endpoint(const Endpoint& e);
std::string endpoint(std::string_view name, std::string_view default_url);

// The address of a service without trailing "/", ready for "+ \"/path\"".
std::string base_url(std::string_view name, std::string_view default_url);

// An outside address taken from data (a modpack's file list, a picture address): when an override is set
// for its origin ("https://host[:port]", a name of the override set like any other), that origin is
// replaced by the override; otherwise the address is returned unchanged. Every request goes through it.
std::string route_address(const std::string& url);

// Replaces the whole set of overrides with the members of a JSON object {name: url}.
void set_endpoint_overrides(const Json& overrides);
void set_endpoint(std::string_view name, std::string url);
void clear_endpoint_overrides();

// A certificate file that the program trusts in place of the public roots (tests' throwaway CA).
void set_ca_file(std::string path);
std::string ca_file();

// The Modrinth API, version 2 (the base ends in "/v2"; every request path is appended to it).
inline constexpr Endpoint kModrinthApi{"modrinth_api", "https://api.modrinth.com/v2"};

}  // namespace dalvo::net
