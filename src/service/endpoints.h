#pragma once

#include <string>

namespace venquil::service {

// Where the content service, the portal and the login page live. The program uses the
// compiled defaults; tests point the same code at a loopback stand-in ("127.0.0.1:port").
struct Endpoints {
    std::string file_host = "files.venquil.com";
    std::string portal_host = "portal.venquil.com";
    std::string login_page = "https://auth.venquil.com/uias/login";

    std::string tag_hierarchy_url() const;
    std::string catalog_version_url() const;
    std::string textbook_details_url(const std::string& id) const;
    std::string special_edu_details_url(const std::string& id) const;
    std::string thematic_course_resources_url(const std::string& id) const;
    std::string page_link(const std::string& content_type, const std::string& content_id) const;
};

}  // namespace venquil::service
