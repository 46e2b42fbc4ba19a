#include "catalog/placed_index.h"

#include "catalog/document_cache.h"
#include "core/state_file.h"
#include "platform/memory_advice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace venquil::catalog {

namespace {

// The file: a fixed header, then the payload it checks.
//   magic (8 bytes), format version (u32), payload CRC-32 (u32), payload size (u64)
//   payload: document count, each document's identity (the place of a book is in its decoded
//            text); then the top-level map.
//   map: entry count, then for each entry: key, display name, flags, a book's place
//        (document, offset, length, display_name unless it is the node's name as text), children.
// Numbers are in the machine's order: the file never leaves the machine that wrote it.
constexpr char kMagic[8] = {'V', 'Q', 'P', 'L', 'A', 'C', 'E', 'D'};
constexpr std::uint32_t kFormatVersion = 2;
constexpr std::size_t kHeaderSize = sizeof kMagic + 4 + 4 + 8;

// The payload of a large catalog: some 150 bytes a book.
constexpr std::size_t kRoom = std::size_t{16} << 20;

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
    Writer() = default;
    // With room reserved, so that a large output is not copied as it grows; pages never written
    // cost nothing.
    explicit Writer(std::size_t room)
    {
        out_.reserve(room);
        platform::advise_huge_pages(out_.data(), out_.capacity());
    }
    // In buffer's memory, emptied.
    explicit Writer(std::string&& buffer) : out_(std::move(buffer)) { out_.clear(); }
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

using SourceIndex = std::unordered_map<const CodedText*, std::uint32_t>;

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
            if (!fields.name_beside())
                throw std::runtime_error("a book without its display name set beside it");
            if (!fields.display_name())
                flags |= kNameIsDisplayName;
        }
        out.text(entry.key);
        out.text(node.display_name);
        out.number(flags);
        if (fields.is_object()) {
            const auto source = sources.find(fields.source().get());
            if (source == sources.end())
                throw std::runtime_error("a book that is no view into a document");
            out.number(source->second);
            out.number<std::uint64_t>(fields.offset());
            out.number<std::uint64_t>(fields.length());
            if (!(flags & kNameIsDisplayName))
                out.text(fields.display_name()->dump());
        }
        if (node.children)
            write_map(out, *node.children, sources, depth + 1);
    }
}

ResourceMap read_map(Reader& in, const std::vector<std::shared_ptr<const CodedText>>& texts, int depth)
{
    if (depth > kMaxDepth)
        throw std::runtime_error("the index nests too deeply");
    const auto count = in.number<std::uint64_t>();
    // Each entry takes more than a byte: a count beyond what is left is damage, not a size.
    if (count > in.left())
        throw std::runtime_error("an entry count beyond the index");
    ResourceMap map;
    map.reserve(static_cast<std::size_t>(count));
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
            if (document >= texts.size() || !texts[document])
                throw std::runtime_error("a book in a document that is not a book list");
            const std::shared_ptr<const CodedText>& text = texts[document];
            if (length == 0 || offset > text->decoded_size() || length > text->decoded_size() - offset)
                throw std::runtime_error("a book beyond its document");
            std::optional<nlohmann::json> name;
            if (!(flags & kNameIsDisplayName))
                name = parse_name(in.text());
            node.fields = BookFields(text, offset, length, std::move(name));
        }
        if (flags & kHasMap)
            node.children = std::make_unique<ResourceMap>(read_map(in, texts, depth + 1));
        map.put(std::move(key), std::move(node));
    }
    return map;
}

}  // namespace

bool DocumentIdentity::same_version(const DocumentIdentity& other) const
{
    return confirmed && other.confirmed && url == other.url && etag == other.etag
           && last_modified == other.last_modified && coding == other.coding && size == other.size
           && crc32 == other.crc32;
}

std::string_view PlacedIndex::payload() const
{
    return mapped_ ? std::string_view(mapped_, mapped_size_) : std::string_view(owned_);
}

std::optional<PlacedIndex> PlacedIndex::read(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return std::nullopt;
    char head[kHeaderSize];
    if (file->read(head, kHeaderSize) != static_cast<qint64>(kHeaderSize) || std::memcmp(head, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    try {
        Reader header(std::string_view(head + sizeof kMagic, kHeaderSize - sizeof kMagic));
        const auto version = header.number<std::uint32_t>();
        const auto crc = header.number<std::uint32_t>();
        const auto size = header.number<std::uint64_t>();
        if (version != kFormatVersion || size != static_cast<std::uint64_t>(file->size()) - kHeaderSize)
            return std::nullopt;
        PlacedIndex index;
        if (uchar* mapped = file->map(kHeaderSize, static_cast<qint64>(size), QFileDevice::MapPrivateOption)) {
            index.mapped_ = reinterpret_cast<const char*>(mapped);
            index.mapped_size_ = static_cast<std::size_t>(size);
            index.file_ = std::move(file);
        } else {
            index.owned_.resize(static_cast<std::size_t>(size));
            if (file->read(index.owned_.data(), static_cast<qint64>(size)) != static_cast<qint64>(size))
                return std::nullopt;
        }
        const std::string_view payload = index.payload();
        if (crc != document_crc32(payload))
            return std::nullopt;
        Reader in(payload);
        const auto count = in.number<std::uint64_t>();
        if (count > in.left())
            return std::nullopt;
        for (std::uint64_t i = 0; i < count; ++i) {
            DocumentIdentity document;
            document.url = std::string(in.text());
            document.etag = std::string(in.text());
            document.last_modified = std::string(in.text());
            document.coding = std::string(in.text());
            document.size = in.number<std::uint64_t>();
            document.crc32 = in.number<std::uint32_t>();
            document.decoded_size = in.number<std::uint64_t>();
            document.confirmed = true;
            index.documents_.push_back(std::move(document));
        }
        index.tree_at_ = payload.size() - in.left();
        return index;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void PlacedIndex::write(const QString& path, const std::vector<DocumentIdentity>& documents,
                        const std::vector<std::shared_ptr<const CodedText>>& texts, const ResourceMap& tree,
                        std::optional<std::string> room)
{
    if (path.isEmpty())
        return;
    // Fresh pages are dear: some MB of them took longer to fault in than the index takes to
    // put together.
    Writer out = room ? Writer(std::move(*room)) : Writer(kRoom);
    try {
        if (texts.size() != documents.size())
            throw std::runtime_error("documents and texts differ");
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
            out.text(document.coding);
            out.number(document.size);
            out.number(document.crc32);
            out.number(document.decoded_size);
            if (texts[i])
                sources.emplace(texts[i].get(), static_cast<std::uint32_t>(i));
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
    core::write_state_file(path, {header.bytes(), out.bytes()});
}

std::optional<ResourceMap> PlacedIndex::build(const std::vector<std::shared_ptr<const CodedText>>& texts) const
{
    if (texts.size() != documents_.size())
        return std::nullopt;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] && (texts[i]->coded().size() != documents_[i].size || texts[i]->coding() != documents_[i].coding
                         || texts[i]->decoded_size() != documents_[i].decoded_size))
            return std::nullopt;
    }
    try {
        Reader in(payload().substr(tree_at_));
        ResourceMap tree = read_map(in, texts, 1);
        if (in.left() != 0)
            return std::nullopt;
        return tree;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace venquil::catalog
