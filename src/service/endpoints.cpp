/*
 * Builds the service's https addresses by joining a host field, which may carry a port, with fixed
 * paths and the caller's ids; nothing is cached, so a changed host shows in the next call.
 */
#include "service/endpoints.h"

namespace venquil::service {

std::string Endpoints::tag_hierarchy_url() const
{
    return "https://" + file_host + "/zxx/ndrs/tags/tch_material_tag.json";
}

std::string Endpoints::catalog_version_url() const
{
    return "https://" + file_host + "/zxx/ndrs/resources/tch_material/version/data_version.json";
}

std::string Endpoints::textbook_details_url(const std::string& id) const
{
    // The id is inserted without percent-encoding, so it must already be valid in a path. Only
    // this path uses ndrv2; the other file_host paths use ndrs.
    return "https://" + file_host + "/zxx/ndrv2/resources/tch_material/details/" + id + ".json";
}

std::string Endpoints::special_edu_details_url(const std::string& id) const
{
    return "https://" + file_host + "/zxx/ndrs/special_edu/resources/details/" + id + ".json";
}

std::string Endpoints::thematic_course_resources_url(const std::string& id) const
{
    // Here the id names a folder, not the JSON file.
    return "https://" + file_host + "/zxx/ndrs/special_edu/thematic_course/" + id + "/resources/list.json";
}

std::string Endpoints::page_link(const std::string& content_type, const std::string& content_id) const
{
    // Both values enter the query unescaped, so an & in either would start another parameter.
    return "https://" + portal_host + "/tchMaterial/detail?contentType=" + content_type + "&contentId=" + content_id
        + "&catalogType=tchMaterial&subCatalog=tchMaterial";
}

}  // namespace venquil::service
