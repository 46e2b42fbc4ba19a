#include "catalog/placed_index.h"

#include "catalog/document_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace venquil::catalog {

namespace {

// The file: a fixed header, then the payload it checks.
//   magic (8 bytes), format version (u32), payload CRC-32 (u32), payload size (u64)
//   payload: document count, each document's identity; then the top-level map.
//   map: entry count, then for each entry: key, display name, flags, a book's place
//        (document, offset, length, display_name unless it is the node's name as text), children.
// Numbers are in the machine's order: the file never leaves the machine that wrote it.
constexpr char kMagic[8] = {'V', 'Q', 'P', 'L', 'A', 'C', 'E', 'D'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kHeaderSize = sizeof kMagic + 4 + 4 + 8;

// Deeper than any tree a load can place (tags are refused beyond kMaxTagDepth levels), so that
// a damaged index cannot drive the build into a deep recursion.
constexpr int kMaxDepth = 80;

enum Flags : std::uint8_t {
    kHasChildrenField = 1,
    kHasMap = 2,
    kHasObject = 4,
    kNameIsDisplayName = 8,  // display_name is the node's name, as text
};

class Writer {
public:
    template <typename T>
    void number(T value)
    {
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void text(std::string_view value)
    {
        number<std::uint64_t>(value.size());
        out_.append(value);
    }
    std::string& bytes() { return out_; }

private:
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    template <typename T>
    T number()
    {
        T value;
        std::memcpy(&value, take(sizeof value).data(), sizeof value);
        return value;
    }
    std::string_view text() { return take(number<std::uint64_t>()); }
    std::size_t left() const { return rest_.size(); }

private:
    std::string_view take(std::uint64_t size)
    {
        if (size > rest_.size())
            throw std::runtime_error("the index ends early");
        const std::string_view part = rest_.substr(0, static_cast<std::size_t>(size));
        rest_.remove_prefix(static_cast<std::size_t>(size));
        return part;
    }

    std::string_view rest_;
};

nlohmann::json parse_name(std::string_view text)
{
    return nlohmann::json::parse(text.begin(), text.end());
}

using SourceIndex = std::unordered_map<const std::string*, std::uint32_t>;

void write_map(Writer& out, const ResourceMap& map, const SourceIndex& sources, int depth)
{
    if (depth > kMaxDepth)
        throw std::runtime_error("the tree is too deep to index");
    out.number<std::uint64_t>(map.size());
    for (const ResourceMap::Entry& entry : map) {
        const resource_node& node = *entry.node;
        const BookFields& fields = node.fields;
        std::uint8_t flags = 0;
        if (node.has_children_field)
            flags |= kHasChildrenField;
        if (node.children)
            flags |= kHasMap;
        if (fields.is_object()) {
            flags |= kHasObject;
            const auto& name = fields.display_name();
            if (!name)
                throw std::runtime_error("a book without its display name set beside it");
            if (name->is_string() && name->get_ref<const std::string&>() == node.display_name)
                flags |= kNameIsDisplayName;
        }
        out.text(entry.key);
        out.text(node.display_name);
        out.number(flags);
        if (fields.is_object()) {
            const auto source = sources.find(fields.source().get());
            if (source == sources.end())
                throw std::runtime_error("a book that is no view into a document");
            const std::string& body = *fields.source();
            out.number(source->second);
            out.number<std::uint64_t>(static_cast<std::uint64_t>(fields.text().data() - body.data()));
            out.number<std::uint64_t>(fields.text().size());
            if (!(flags & kNameIsDisplayName))
                out.text(fields.display_name()->dump());
        }
        if (node.children)
            write_map(out, *node.children, sources, depth + 1);
    }
}

ResourceMap read_map(Reader& in, const std::vector<std::shared_ptr<const std::string>>& bodies, int depth)
{
    if (depth > kMaxDepth)
        throw std::runtime_error("the index nests too deeply");
    const auto count = in.number<std::uint64_t>();
    // Each entry takes more than a byte: a count beyond what is left is damage, not a size.
    if (count > in.left())
        throw std::runtime_error("an entry count beyond the index");
    ResourceMap map;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string key(in.text());
        resource_node node;
        node.display_name = std::string(in.text());
        const auto flags = in.number<std::uint8_t>();
        node.has_children_field = (flags & kHasChildrenField) != 0;
        if (flags & kHasObject) {
            const auto document = in.number<std::uint32_t>();
            const auto offset = in.number<std::uint64_t>();
            const auto length = in.number<std::uint64_t>();
            if (document >= bodies.size() || !bodies[document])
                throw std::runtime_error("a book in a document that is not a book list");
            const std::shared_ptr<const std::string>& body = bodies[document];
            if (length == 0 || offset > body->size() || length > body->size() - offset)
                throw std::runtime_error("a book beyond its document");
            nlohmann::json name = (flags & kNameIsDisplayName) ? nlohmann::json(node.display_name)
                                                               : parse_name(in.text());
            node.fields = BookFields(body, std::string_view(*body).substr(offset, length), std::move(name));
        }
        if (flags & kHasMap)
            node.children = std::make_unique<ResourceMap>(read_map(in, bodies, depth + 1));
        map.put(std::move(key), std::move(node));
    }
    return map;
}

}  // namespace

bool DocumentIdentity::same_version(const DocumentIdentity& other) const
{
    return confirmed && other.confirmed && url == other.url && etag == other.etag
           && last_modified == other.last_modified && size == other.size && crc32 == other.crc32;
}

std::optional<PlacedIndex> PlacedIndex::read(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray whole = file.readAll();
    if (static_cast<std::size_t>(whole.size()) < kHeaderSize)
        return std::nullopt;
    try {
        if (std::memcmp(whole.constData(), kMagic, sizeof kMagic) != 0)
            return std::nullopt;
        Reader header(std::string_view(whole.constData() + sizeof kMagic, kHeaderSize - sizeof kMagic));
        const auto version = header.number<std::uint32_t>();
        const auto crc = header.number<std::uint32_t>();
        const auto size = header.number<std::uint64_t>();
        const std::string_view payload(whole.constData() + kHeaderSize, static_cast<std::size_t>(whole.size()) - kHeaderSize);
        if (version != kFormatVersion || size != payload.size()
            || crc != document_crc32(payload))
            return std::nullopt;

        PlacedIndex index;
        index.payload_.assign(payload);
        Reader in(index.payload_);
        const auto count = in.number<std::uint64_t>();
        if (count > in.left())
            return std::nullopt;
        for (std::uint64_t i = 0; i < count; ++i) {
            DocumentIdentity document;
            document.url = std::string(in.text());
            document.etag = std::string(in.text());
            document.last_modified = std::string(in.text());
            document.size = in.number<std::uint64_t>();
            document.crc32 = in.number<std::uint32_t>();
            document.confirmed = true;
            index.documents_.push_back(std::move(document));
        }
        index.tree_at_ = index.payload_.size() - in.left();
        return index;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void PlacedIndex::write(const QString& path, const std::vector<DocumentIdentity>& documents,
                        const std::vector<std::shared_ptr<const std::string>>& bodies, const ResourceMap& tree)
{
    if (path.isEmpty())
        return;
    Writer out;
    try {
        if (bodies.size() != documents.size())
            throw std::runtime_error("documents and bodies differ");
        SourceIndex sources;
        out.number<std::uint64_t>(documents.size());
        for (std::size_t i = 0; i < documents.size(); ++i) {
            const DocumentIdentity& document = documents[i];
            // A document the service does not identify cannot be recognised next time.
            if (!document.confirmed)
                throw std::runtime_error("a document without validators");
            out.text(document.url);
            out.text(document.etag);
            out.text(document.last_modified);
            out.number(document.size);
            out.number(document.crc32);
            if (bodies[i])
                sources.emplace(bodies[i].get(), static_cast<std::uint32_t>(i));
        }
        write_map(out, tree, sources, 1);
    } catch (const std::exception&) {
        QFile::remove(path);
        return;
    }

    Writer header;
    for (const char c : kMagic)
        header.number(c);
    header.number(kFormatVersion);
    header.number(document_crc32(out.bytes()));
    header.number<std::uint64_t>(out.bytes().size());
    if (!QDir().mkpath(QFileInfo(path).path()))
        return;
    // Written beside the old index and renamed over it, as the kept copies are.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const auto wrote = [&file](const std::string& bytes) {
        return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    };
    if (!wrote(header.bytes()) || !wrote(out.bytes())) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

std::optional<ResourceMap> PlacedIndex::build(const std::vector<std::shared_ptr<const std::string>>& bodies) const
{
    if (bodies.size() != documents_.size())
        return std::nullopt;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (bodies[i] && bodies[i]->size() != documents_[i].size)
            return std::nullopt;
    }
    try {
        Reader in(std::string_view(payload_).substr(tree_at_));
        ResourceMap tree = read_map(in, bodies, 1);
        if (in.left() != 0)
            return std::nullopt;
        return tree;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace venquil::catalog
