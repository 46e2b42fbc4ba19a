#include "service/link_resolver.h"

#include "core/json_depth.h"
#include "service/endpoints.h"
#include "net/http_session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace venquil::service {

namespace {

using nlohmann::json;

struct Parameter {
    std::string_view name;
    std::optional<std::string_view> value;  // nullopt: the parameter holds no "="
};

std::vector<Parameter> split_query(std::string_view url)
{
    const auto question = url.find('?');
    std::string_view query = question == std::string_view::npos ? url : url.substr(question + 1);

    std::vector<Parameter> parameters;
    while (true) {
        const auto amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            parameters.push_back({part, std::nullopt});
        } else {
            // The value ends at a second "=", as the service's own links are read.
            std::string_view rest = part.substr(eq + 1);
            parameters.push_back({part.substr(0, eq), rest.substr(0, rest.find('='))});
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return parameters;
}

std::optional<json> fetch_json(const net::Session& session, const std::string& url)
{
    std::optional<std::string> body = session.fetch_document(url);
    if (!body)
        return std::nullopt;
    json document = core::parse_json(*body);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

// The empty result, saying why.
ParsedLink failed(ResolveFailure failure, long status = 0)
{
    ParsedLink result;
    result.failure = failure;
    result.status = status;
    return result;
}

// Why a details document answered with status gave no file.
ParsedLink useless_details(long status)
{
    if (status == 404)
        return failed(ResolveFailure::not_found, status);
    return failed(status == 200 ? ResolveFailure::no_file : ResolveFailure::status, status);
}

// ti_storages of the first pdf item (its first entry is the file address), or nullopt when
// there is no pdf item. Throws on a missing field or a value of the wrong kind.
std::optional<json> first_pdf_storages(const json& ti_items)
{
    if (!ti_items.is_array())
        throw std::runtime_error("ti_items is not a list");
    for (const json& item : ti_items) {
        if (item.at("lc_ti_format") == "pdf") {
            const json& storages = item.at("ti_storages");
            static_cast<void>(storages.at(0));  // a pdf item without an address is a broken document
            return storages;
        }
    }
    return std::nullopt;
}

// The item's other addresses, in order, after the first: other hosts of the same file. An
// entry that is no address is passed over; it must not spoil the first.
std::vector<std::string> other_storages(const json& storages)
{
    std::vector<std::string> addresses;
    const std::string& first = storages.at(0).get_ref<const std::string&>();
    for (std::size_t k = 1; k < storages.size(); ++k) {
        const json& entry = storages[k];
        if (!entry.is_string() || entry.get_ref<const std::string&>().empty())
            continue;
        const std::string& address = entry.get_ref<const std::string&>();
        if (address != first && std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    return addresses;
}

std::optional<json> first_of(const std::optional<json>& storages)
{
    if (!storages)
        return std::nullopt;
    return storages->at(0);
}

// An empty text or null entry is no address; any other kind of value is a broken document.
bool is_address(const std::optional<json>& entry)
{
    if (!entry || entry->is_null())
        return false;
    return !entry->get_ref<const std::string&>().empty();
}

}  // namespace

std::optional<LinkQuery> read_link_query(std::string_view url)
{
    std::optional<std::optional<std::string_view>> id;
    std::optional<std::optional<std::string_view>> type;
    for (const Parameter& p : split_query(url)) {
        if (p.name == "contentId" && !id)
            id = p.value;
        else if (p.name == "contentType" && !type)
            type = p.value;
    }
    if ((id && !*id) || (type && !*type))
        return std::nullopt;
    if (!id || (*id)->empty())
        return std::nullopt;

    LinkQuery query;
    query.content_id = std::string(**id);
    query.content_type = type && !(*type)->empty() ? std::string(**type) : "assets_document";
    return query;
}

// The pdf storages of a thematic course's resources, nullopt when none has a pdf item. Every
// matching resource is visited; a later one with a pdf item wins.
std::optional<json> thematic_storages(const net::Session& session, const Endpoints& endpoints, const std::string& id)
{
    const std::optional<json> resources = fetch_json(session, endpoints.thematic_course_resources_url(id));
    if (!resources || !resources->is_array())
        return std::nullopt;
    std::optional<json> storages;
    for (const json& resource : *resources) {
        if (resource.at("resource_type_code") != "assets_document")
            continue;
        if (std::optional<json> found = first_pdf_storages(resource.at("ti_items")))
            storages = std::move(found);
    }
    return storages;
}

ParsedLink parse(const net::Session& session, const Endpoints& endpoints, const std::string& url)
{
    const std::optional<LinkQuery> query = read_link_query(url);
    if (!query)
        return failed(ResolveFailure::not_a_book_page);
    long status = 0;
    try {
        const bool thematic = query->content_type == "thematic_course";
        const bool basic_work = url.find("syncClassroom/basicWork/detail") != std::string::npos;

        const std::string details_url = basic_work || thematic
            ? endpoints.special_edu_details_url(query->content_id)
            : endpoints.textbook_details_url(query->content_id);
        // The status decides nothing while the document is of use ("error status with a JSON
        // body is read"); it only says why one was not.
        const std::optional<net::DocumentResponse> answer = session.fetch_document(details_url, {});
        if (!answer)
            return failed(ResolveFailure::no_answer);
        status = answer->status;
        const json details = core::parse_json(answer->body);
        if (details.is_discarded())
            return useless_details(status);

        std::optional<json> storages = first_pdf_storages(details.at("ti_items"));
        std::optional<json> file = first_of(storages);

        if (!is_address(file)) {
            if (!thematic)
                return useless_details(status);
            storages = thematic_storages(session, endpoints, query->content_id);
            file = first_of(storages);
            if (!is_address(file))
                return useless_details(status);
        }

        const json& title = details.at("title");
        if (!title.is_null() && !title.is_string())
            return useless_details(status);

        ParsedLink result;
        result.file_url = file->get<std::string>();
        result.file_urls.push_back(*result.file_url);
        for (std::string& other : other_storages(*storages))
            result.file_urls.push_back(std::move(other));
        result.content_id = query->content_id;
        if (title.is_string())
            result.title = title.get<std::string>();
        return result;
    } catch (...) {
        return status != 0 ? useless_details(status) : failed(ResolveFailure::no_answer);
    }
}

}  // namespace venquil::service
