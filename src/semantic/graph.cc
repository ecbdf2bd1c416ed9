#include "semantic/graph.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "base/json_write.h"
#include "base/text.h"
#include "semantic/stored_row.h"
#include "semantic/text_filters.h"
#include "semantic/vector.h"

namespace cairn::semantic {
namespace {

// The graph is drawn in one view, so it keeps to the notes the user worked on last; 600 notes bound
// the pairwise comparison at 179,700 dot products.
constexpr std::int64_t kMaxGraphNotes = 600;
constexpr std::size_t kMaxLinkTargets = 50;
constexpr std::size_t kMaxTagsPerNote = 50;
// A tag on one note joins nothing; a tag on very many notes is a habit, not a topic, and would
// join every pair of them.
constexpr std::size_t kMinTagNotes = 2;
constexpr std::size_t kMaxTagNotes = 40;
constexpr std::size_t kTopNeighbours = 3;
constexpr std::size_t kLabelChars = 120;
constexpr std::string_view kBlankTitleLabel = "Ny note";
constexpr std::string_view kLinkLineWord = ":::wikilink";

struct GraphNote {
  std::string id;
  std::string title;
  std::string content;
  std::optional<Vector> vector;
};

// `query` is "SELECT vector ... WHERE note_id = ?1", or null when it could not be prepared. Only a blob
// of exactly one vector's bytes is taken; anything else leaves the note without a vector. A failing
// read fails, so that a damaged file is not shown as notes without vectors.
Result<std::optional<Vector>> read_vector_blob(sqlite::Statement* query, const std::string& note_id) {
  if (query == nullptr) return std::optional<Vector>();
  query->reset();
  if (!query->bind(1, note_id).has_value()) return std::optional<Vector>();
  const auto row = query->step();
  if (!row.has_value()) return row.error();
  std::optional<Vector> vector;
  if (*row) vector = stored_vector(*query, 0);
  query->reset();
  return vector;
}

// The graph's notes, most recently updated first. A failing step fails the read.
Result<std::vector<GraphNote>> read_graph_notes(sqlite::Connection& connection) {
  auto query = connection.prepare("SELECT id, title, content FROM notes ORDER BY updated_at DESC, id ASC LIMIT ?1");
  if (!query.has_value()) return query.error();
  if (auto bound = query->bind(1, kMaxGraphNotes); !bound.has_value()) return bound.error();
  auto vector_query = connection.prepare("SELECT vector FROM note_embeddings WHERE note_id = ?1");
  sqlite::Statement* vectors = vector_query.has_value() ? &vector_query.value() : nullptr;

  std::vector<GraphNote> notes;
  while (true) {
    const auto row = query->step();
    if (!row.has_value()) return row.error();
    if (!*row) break;
    auto id = stored_text(*query, 0);
    auto title = stored_text(*query, 1);
    auto content = stored_text(*query, 2);
    if (!id || !title || !content) continue;
    auto vector = read_vector_blob(vectors, *id);
    if (!vector.has_value()) return vector.error();
    notes.push_back({std::move(*id), std::move(*title), std::move(*content), std::move(vector).value()});
  }
  return notes;
}

// Note id to cluster id for the graph's notes. Should a note have several rows, the last one in the
// order of the table's key (note id, then cluster id) counts, as when the whole table is read in that
// order; only the graph's notes are looked up, however many notes the index holds.
Result<std::unordered_map<std::string, std::string>> read_note_clusters(sqlite::Connection& connection,
                                                                        const std::vector<GraphNote>& notes) {
  auto query = connection.prepare("SELECT cluster_id FROM note_clusters WHERE note_id = ?1 ORDER BY cluster_id");
  if (!query.has_value()) return query.error();
  std::unordered_map<std::string, std::string> clusters;
  for (const GraphNote& note : notes) {
    query->reset();
    if (!query->bind(1, std::string_view(note.id)).has_value()) continue;
    while (true) {
      const auto row = query->step();
      if (!row.has_value()) return row.error();
      if (!*row) break;
      if (auto cluster_id = stored_text(*query, 0)) clusters[note.id] = std::move(*cluster_id);
    }
  }
  return clusters;
}

std::string node_label(std::string_view title) {
  if (trim_white_space(title).empty()) return std::string(kBlankTitleLabel);
  return truncate_chars(title, kLabelChars);
}

std::vector<GraphNode> make_graph_nodes(const std::vector<GraphNote>& notes,
                                        const std::unordered_map<std::string, std::string>& clusters) {
  std::vector<GraphNode> nodes;
  nodes.reserve(notes.size());
  for (const GraphNote& note : notes) {
    const auto cluster = clusters.find(note.id);
    nodes.push_back(
        {note.id, node_label(note.title), cluster != clusters.end() ? std::optional(cluster->second) : std::nullopt});
  }
  return nodes;
}

// Normalised title to the note's place in note order. A later note replaces an earlier one, so a link
// to a title that several notes share goes to the least recently updated of them.
std::unordered_map<std::string, std::size_t> map_titles_to_ids(const std::vector<GraphNote>& notes) {
  std::unordered_map<std::string, std::size_t> titles;
  for (std::size_t index = 0; index < notes.size(); ++index) titles[normalize_link_title(notes[index].title)] = index;
  return titles;
}

// Unordered pairs of graph notes, by their places in note order. Note ids are unique, so a pair of
// places stands for the pair of ids.
class PairSet {
 public:
  explicit PairSet(std::size_t note_count) : note_count_(note_count), members_(note_count * note_count, false) {}

  bool contains(std::size_t a, std::size_t b) const { return members_[slot(a, b)]; }
  // False when the pair was already there.
  bool insert(std::size_t a, std::size_t b) {
    const std::size_t at = slot(a, b);
    if (members_[at]) return false;
    members_[at] = true;
    return true;
  }

 private:
  std::size_t slot(std::size_t a, std::size_t b) const { return std::min(a, b) * note_count_ + std::max(a, b); }

  std::size_t note_count_;
  std::vector<bool> members_;
};

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string replaced;
  replaced.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    replaced.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  replaced.append(text.substr(start));
  return replaced;
}

void add_target(std::vector<std::string>& targets, std::string_view text) {
  const std::string_view target = trim_white_space(text);
  if (!target.empty()) targets.emplace_back(target);
}

// "[[target]]" anywhere (an alias after "|" stays part of the target) and `:::wikilink "target"` or
// `:::wikilink 'target'` anywhere in a line; sorted by bytes, without duplicates, the first 50.
std::vector<std::string> link_targets(std::string_view stored_content) {
  const std::string content = replace_all(replace_all(stored_content, "\\[\\[", "[["), "\\]\\]", "]]");
  const std::string_view text = content;
  std::vector<std::string> targets;

  for (std::size_t open = text.find("[["); open != std::string_view::npos;) {
    const std::size_t close = text.find("]]", open + 2);
    if (close == std::string_view::npos) break;  // no later "[[" has a closing "]]" either
    add_target(targets, text.substr(open + 2, close - open - 2));
    open = text.find("[[", close + 2);
  }

  for (std::size_t word = text.find(kLinkLineWord); word != std::string_view::npos;
       word = text.find(kLinkLineWord, word + kLinkLineWord.size())) {
    const std::size_t rest_start = word + kLinkLineWord.size();
    // Trimming also drops the "\r" of a Windows line end.
    const std::string_view rest = trim_white_space(text.substr(rest_start, text.find('\n', rest_start) - rest_start));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) continue;
    const std::size_t mark_end = rest.find(rest.front(), 1);
    if (mark_end != std::string_view::npos) add_target(targets, rest.substr(1, mark_end - 1));
  }

  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  if (targets.size() > kMaxLinkTargets) targets.resize(kMaxLinkTargets);
  return targets;
}

void append_explicit_edges(const std::vector<GraphNote>& notes, PairSet& explicit_pairs,
                           std::vector<GraphEdge>& edges) {
  const auto titles = map_titles_to_ids(notes);
  for (std::size_t source = 0; source < notes.size(); ++source) {
    for (const std::string& target : link_targets(notes[source].content)) {
      const auto found = titles.find(normalize_link_title(target));
      if (found == titles.end() || found->second == source || !explicit_pairs.insert(source, found->second)) continue;
      edges.push_back({notes[source].id, notes[found->second].id, 1.0f, GraphEdgeType::kExplicit});
    }
  }
}

// Note text is mostly ASCII; answering for it here spares a Unicode table look-up per character.
bool is_tag_start_space(char32_t cp) {
  return cp < 0x80 ? cp == U' ' || (cp >= U'\t' && cp <= U'\r') : is_white_space(cp);
}
bool is_tag_char(char32_t cp) {
  if (cp >= 0x80) return is_alphanumeric(cp);
  return cp == U'-' || cp == U'_' || (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') ||
         (cp >= U'A' && cp <= U'Z');
}

// A tag is "#" at the start of title + " " + content or after white space, followed by letters,
// digits, "-" and "_"; lower-cased, sorted by bytes, without duplicates, the first 50.
std::vector<std::string> note_tags(const GraphNote& note) {
  std::string text;
  text.reserve(note.title.size() + 1 + note.content.size());
  text.append(note.title).append(" ").append(note.content);

  std::vector<std::string> tags;
  bool after_white_space = true;  // the start of the text counts as such
  for (std::size_t offset = 0; offset < text.size();) {
    const char32_t cp = decode_next(text, offset);
    if (cp == U'#' && after_white_space) {
      const std::size_t tag_start = offset;
      std::size_t tag_end = offset;
      while (tag_end < text.size()) {
        std::size_t next = tag_end;
        if (!is_tag_char(decode_next(text, next))) break;
        tag_end = next;
      }
      if (tag_end > tag_start) tags.push_back(to_lower(std::string_view(text).substr(tag_start, tag_end - tag_start)));
      offset = tag_end;
      after_white_space = false;  // the tag's last character, or the "#" of an empty one
      continue;
    }
    after_white_space = is_tag_start_space(cp);
  }

  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  if (tags.size() > kMaxTagsPerNote) tags.resize(kMaxTagsPerNote);
  return tags;
}

void append_tag_edges(const std::vector<GraphNote>& notes, const PairSet& explicit_pairs,
                      std::vector<GraphEdge>& edges) {
  std::map<std::string, std::vector<std::size_t>> tag_notes;
  for (std::size_t index = 0; index < notes.size(); ++index) {
    for (std::string& tag : note_tags(notes[index])) tag_notes[std::move(tag)].push_back(index);
  }

  PairSet tag_pairs(notes.size());
  for (auto& [tag, members] : tag_notes) {
    // Each note lists a tag once, so the members are distinct already.
    if (members.size() < kMinTagNotes || members.size() > kMaxTagNotes) continue;
    std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) { return notes[a].id < notes[b].id; });
    for (std::size_t i = 0; i < members.size(); ++i) {
      for (std::size_t j = i + 1; j < members.size(); ++j) {
        if (explicit_pairs.contains(members[i], members[j]) || !tag_pairs.insert(members[i], members[j])) continue;
        edges.push_back({notes[members[i]].id, notes[members[j]].id, 1.0f, GraphEdgeType::kTags});
      }
    }
  }
}

constexpr std::size_t kLanes = 8;
constexpr std::size_t kRowsAtOnce = 4;

using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));

// The dot products of four notes (rows) with the eight notes of one block, whose values are laid out
// value by value. Each lane sums its products in index order in single precision, with a multiply
// and an add of its own, exactly as dot_product does; the 32 independent sums only let the processor
// overlap the additions that one sum would wait for, and each block value loaded serves four rows.
[[gnu::always_inline]] inline void rows_times_block(const float* const (&rows)[kRowsAtOnce], const float* block,
                                                    float (&out)[kRowsAtOnce][kLanes]) {
  // Four named sums, so that they stay in registers.
  Lanes sum0{}, sum1{}, sum2{}, sum3{};
  const float* row0 = rows[0];
  const float* row1 = rows[1];
  const float* row2 = rows[2];
  const float* row3 = rows[3];
  for (std::size_t k = 0; k < kEmbeddingDimension; ++k) {
    Lanes values;
    __builtin_memcpy(&values, block + k * kLanes, sizeof(values));
    sum0 += Lanes{row0[k], row0[k], row0[k], row0[k], row0[k], row0[k], row0[k], row0[k]} * values;
    sum1 += Lanes{row1[k], row1[k], row1[k], row1[k], row1[k], row1[k], row1[k], row1[k]} * values;
    sum2 += Lanes{row2[k], row2[k], row2[k], row2[k], row2[k], row2[k], row2[k], row2[k]} * values;
    sum3 += Lanes{row3[k], row3[k], row3[k], row3[k], row3[k], row3[k], row3[k], row3[k]} * values;
  }
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    out[0][lane] = sum0[lane];
    out[1][lane] = sum1[lane];
    out[2][lane] = sum2[lane];
    out[3][lane] = sum3[lane];
  }
}

// The same code in eight-float registers on processors with AVX; the sums do not change with the
// register width.
__attribute__((target("avx"))) void rows_times_block_avx(const float* const (&rows)[kRowsAtOnce], const float* block,
                                                         float (&out)[kRowsAtOnce][kLanes]) {
  rows_times_block(rows, block, out);
}
void rows_times_block_plain(const float* const (&rows)[kRowsAtOnce], const float* block,
                            float (&out)[kRowsAtOnce][kLanes]) {
  rows_times_block(rows, block, out);
}

// Hands `visit(a, b, dot product)` every pair of the notes listed in `with_vector` once (in no
// particular order). The vectors are laid out eight notes to a block, value by value, and four notes
// at a time meet a block, which keeps the 179,700 products of a full graph in registers and the
// first-level cache. A matrix product routine would be faster still, but it fuses multiplies into
// adds and splits the sums, so its values differ from these in the last bits, and with them the
// edges' weights and, at times, which neighbours are the nearest.
template <class Visit>
void for_each_similarity(const std::vector<GraphNote>& notes, const std::vector<std::size_t>& with_vector,
                         Visit visit) {
  constexpr std::size_t kBlockValues = kEmbeddingDimension * kLanes;
  const std::size_t count = with_vector.size();
  const std::size_t block_count = (count + kLanes - 1) / kLanes;
  std::vector<float> blocks(block_count * kBlockValues, 0.0f);
  for (std::size_t i = 0; i < count; ++i) {
    const Vector& vector = *notes[with_vector[i]].vector;
    float* block = &blocks[(i / kLanes) * kBlockValues];
    for (std::size_t k = 0; k < kEmbeddingDimension; ++k) block[k * kLanes + i % kLanes] = vector[k];
  }

  static const bool avx = __builtin_cpu_supports("avx");
  const auto multiply = avx ? rows_times_block_avx : rows_times_block_plain;
  float sums[kRowsAtOnce][kLanes];
  for (std::size_t first = 0; first < count; first += kRowsAtOnce) {
    const std::size_t rows = std::min(kRowsAtOnce, count - first);
    const float* row_values[kRowsAtOnce];
    for (std::size_t row = 0; row < kRowsAtOnce; ++row) {
      row_values[row] = notes[with_vector[first + std::min(row, rows - 1)]].vector->data();
    }
    for (std::size_t block_index = (first + 1) / kLanes; block_index < block_count; ++block_index) {
      multiply(row_values, &blocks[block_index * kBlockValues], sums);
      for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t i = first + row;
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
          const std::size_t j = block_index * kLanes + lane;
          if (j > i && j < count) visit(with_vector[i], with_vector[j], sums[row][lane]);
        }
      }
    }
  }
}

struct Neighbour {
  std::size_t note;
  float similarity;
};

// The best neighbours of each note with a vector, best first: higher similarity, then the smaller id.
// Keeping the best three while the pairs stream by gives the same three as sorting every candidate,
// because no two candidates of a note are equal under this order (ids are unique).
std::vector<std::vector<Neighbour>> collect_top_neighbours(const std::vector<GraphNote>& notes,
                                                           const PairSet& explicit_pairs) {
  const auto better = [&](const Neighbour& x, const Neighbour& y) {
    if (x.similarity != y.similarity) return x.similarity > y.similarity;
    return notes[x.note].id < notes[y.note].id;
  };
  std::vector<std::vector<Neighbour>> top(notes.size());
  const auto offer = [&](std::size_t note, Neighbour candidate) {
    std::vector<Neighbour>& kept = top[note];
    if (kept.size() == kTopNeighbours && !better(candidate, kept.back())) return;
    const auto at = std::find_if(kept.begin(), kept.end(), [&](const Neighbour& k) { return better(candidate, k); });
    kept.insert(at, candidate);
    if (kept.size() > kTopNeighbours) kept.pop_back();
  };

  std::vector<std::size_t> with_vector;
  for (std::size_t index = 0; index < notes.size(); ++index) {
    if (notes[index].vector.has_value()) with_vector.push_back(index);
  }
  for_each_similarity(notes, with_vector, [&](std::size_t a, std::size_t b, float similarity) {
    // Written as a negation so that NaN is refused too.
    if (explicit_pairs.contains(a, b) || !(similarity >= -1.0f)) return;
    offer(a, {b, similarity});
    offer(b, {a, similarity});
  });
  return top;
}

// One edge per pair of notes that are each among the other's best three, from the earlier note in
// note order. There is no minimum similarity: mutual nearest neighbours are joined however far apart.
void append_semantic_edges(const std::vector<GraphNote>& notes, const PairSet& explicit_pairs,
                           std::vector<GraphEdge>& edges) {
  const auto top = collect_top_neighbours(notes, explicit_pairs);
  for (std::size_t a = 0; a < notes.size(); ++a) {
    for (const Neighbour& neighbour : top[a]) {
      const std::size_t b = neighbour.note;
      if (b < a) continue;  // joined when b came by as the earlier note
      const bool mutual = std::any_of(top[b].begin(), top[b].end(), [&](const Neighbour& n) { return n.note == a; });
      if (mutual) edges.push_back({notes[a].id, notes[b].id, neighbour.similarity, GraphEdgeType::kSemantic});
    }
  }
}

std::string_view edge_type_name(GraphEdgeType type) {
  switch (type) {
    case GraphEdgeType::kExplicit:
      return "explicit";
    case GraphEdgeType::kTags:
      return "tags";
    case GraphEdgeType::kSemantic:
      return "semantic";
  }
  return "explicit";
}

}  // namespace

ordered_json serialize_graph_node(const GraphNode& node) {
  ordered_json record = ordered_json::object();
  record["id"] = node.id;
  record["label"] = node.label;
  record["clusterId"] = node.cluster_id.has_value() ? ordered_json(*node.cluster_id) : ordered_json(nullptr);
  return record;
}

ordered_json serialize_graph_edge(const GraphEdge& edge) {
  ordered_json record = ordered_json::object();
  record["source"] = edge.source;
  record["target"] = edge.target;
  record["weight"] = float32_json(edge.weight);
  record["edgeType"] = edge_type_name(edge.edge_type);
  return record;
}

ordered_json serialize_knowledge_graph(const KnowledgeGraph& graph) {
  ordered_json nodes = ordered_json::array();
  for (const GraphNode& node : graph.nodes) nodes.push_back(serialize_graph_node(node));
  ordered_json edges = ordered_json::array();
  for (const GraphEdge& edge : graph.edges) edges.push_back(serialize_graph_edge(edge));
  ordered_json record = ordered_json::object();
  record["nodes"] = std::move(nodes);
  record["edges"] = std::move(edges);
  return record;
}

std::string normalize_link_title(std::string_view title) {
  const std::string cleaned = strip_control_chars(to_lower(trim_white_space(title)));
  std::string key;
  key.reserve(cleaned.size());
  for (const std::string_view part : split_white_space(cleaned)) {
    if (!key.empty()) key.push_back(' ');
    key.append(part);
  }
  return key;
}

Result<KnowledgeGraph> build_knowledge_graph(sqlite::Connection& connection) {
  auto notes = read_graph_notes(connection);
  if (!notes.has_value()) return notes.error();
  const auto clusters = read_note_clusters(connection, *notes);
  if (!clusters.has_value()) return clusters.error();

  KnowledgeGraph graph;
  graph.nodes = make_graph_nodes(*notes, *clusters);
  PairSet explicit_pairs(notes->size());
  append_explicit_edges(*notes, explicit_pairs, graph.edges);
  append_tag_edges(*notes, explicit_pairs, graph.edges);
  append_semantic_edges(*notes, explicit_pairs, graph.edges);
  return graph;
}

}  // namespace cairn::semantic
