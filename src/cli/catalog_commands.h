#pragma once

#include "catalog/resource_node.h"

#include <QStringList>

#include <optional>

namespace venquil::cli {

struct ServiceSetup;

// The catalog as the desktop program loads it, through the same kept documents; nullopt
// after the window's own warning, on stderr.
std::optional<catalog::ResourceMap> load_catalog(const ServiceSetup& setup);

// venquil-cli catalog [LEVEL...] [--links]: the entries below a level, or the page links of
// every book under it. Returns the exit status; throws UsageError.
int run_catalog(const QStringList& args);

// venquil-cli search WORDS... [--links] [--all]: the desktop search's matches.
int run_search(const QStringList& args);

}  // namespace venquil::cli
