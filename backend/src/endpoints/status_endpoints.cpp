/*
 * Answers the status requests a client can make without an account: liveness, maintenance state,
 * configuration, launcher update and news. Apart from the ping, the replies are built from the
 * database, mostly from stored settings, with defaults filling in what is not there.
 */
#include <nlohmann/json.hpp>

#include "endpoints/endpoints.hpp"
#include "news.hpp"
#include "settings_store.hpp"
#include "version_compare.hpp"

namespace orv::backend {

void add_status_endpoints(Router& router, Service&) {
    router.add("GET", "/ping", RouteMode::own, [](const Request&, Database&) {
        return Response::json(200, {{"ok", true}});
    });

    router.add("GET", "/maintenance", RouteMode::read, [](const Request&, Database& db) {
        nlohmann::json stored = read_json_setting(db, setting_keys::kMaintenance);
        // Keys absent from the stored object fall back to disabled and no message, so the reply
        // has both fields either way.
        return Response::json(200, {{"enabled", stored.value("enabled", false)},
                                    {"message", stored.value("message", std::string())}});
    });

    router.add("GET", "/config", RouteMode::read, [](const Request&, Database& db) {
        Response r;
        // The stored text is sent as it is, without parsing, under Response's default JSON content
        // type.
        r.body = read_setting(db, setting_keys::kConfig).value_or(R"({"games":[]})");
        return r;
    });

    router.add("GET", "/launcher/update", RouteMode::read, [](const Request& request, Database& db) {
        nlohmann::json stored = read_json_setting(db, setting_keys::kLauncherUpdate);
        std::string version = stored.value("version", std::string());
        std::string url = stored.value("url", std::string());
        std::string current = request.query_value("current").value_or("0");
        // An update is offered only when both version and url are stored; a request without
        // "current" is compared as version "0".
        bool newer = !version.empty() && !url.empty() && version_newer(version, current);
        return Response::json(200, {{"hasUpdate", newer},
                                    {"url", url},
                                    {"version", version},
                                    {"notes", stored.value("notes", std::string())}});
    });

    router.add("GET", "/news", RouteMode::read, [](const Request&, Database& db) {
        return Response::json(200, {{"articles", list_news(db)}});
    });
}

}  // namespace orv::backend
