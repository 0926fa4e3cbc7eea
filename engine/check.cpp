// The volume check over the working copies, and the gate of every write.
#include "engine/check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "engine/bitmap.h"
#include "engine/btree.h"
#include "engine/btree_internal.h"
#include "engine/catalog.h"
#include "engine/names.h"
#include "ui/front_end.h"

namespace hfs {

// Findings stand in the order the steps of the check added them, so the result is the earliest
// listed fault, passing over notes. The pointer goes into findings and is good only while the
// report lives unchanged.
const CheckFinding* CheckReport::first_fault() const {
    for (const CheckFinding& f : findings)
        if (!f.note) return &f;
    return nullptr;
}

// Faults past the list's limit exist only as a number, so they are added to the listed ones here.
std::uint32_t CheckReport::fault_count() const {
    const auto listed = std::count_if(findings.begin(), findings.end(), [](const CheckFinding& f) { return !f.note; });
    return static_cast<std::uint32_t>(listed) + omitted_faults;
}

namespace {

namespace bh = btree_header;

// A damaged volume can hold a finding per block; past this many the rest
// are only counted.
constexpr std::size_t MAX_FINDINGS = 500;
// Numbers 1-15 are Apple's; the first one handed out is 16.
constexpr std::uint32_t LAST_RESERVED_NUMBER = 15;
// file_number_after compares against this after adding 1, so the highest number it can hand out is
// FFFFFFFDh.
constexpr std::uint32_t NO_NUMBER_LEFT = 0xFFFFFFFFu;

std::string quoted(std::string_view mac_name) { return "\"" + catalog_front_end().log_name(mac_name) + "\""; }

// Takes four bits at a time from the top, so the text has eight digits with leading zeros: 1Fh
// gives "0000001Fh".
std::string hex(std::uint32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int shift = 28; shift >= 0; shift -= 4) s.push_back(digits[(v >> shift) & 0xF]);
    return s + "h";
}

// The last block named is inclusive: first 5 and count 3 give "blocks 5-7". The count must be at
// least 1, or the subtraction would name a block before the first.
std::string blocks_text(std::uint32_t first, std::uint32_t count) {
    if (count == 1) return "block " + std::to_string(first);
    return "blocks " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// The one way into the findings list for the steps of a check. It refers to the report and does
// not own it, so the report must outlive it.
struct Reporter {
    CheckReport& report;
    void add(CheckKind kind, bool note, std::string text) {
        // A full list still counts: the omitted faults are kept apart from the omitted notes so
        // that fault_count() stays exact.
        if (report.findings.size() >= MAX_FINDINGS) {
            ++report.omitted;
            if (!note) ++report.omitted_faults;
            return;
        }
        report.findings.push_back({kind, note, std::move(text)});
    }
    void fault(CheckKind kind, std::string text) { add(kind, false, std::move(text)); }
    void note(CheckKind kind, std::string text) { add(kind, true, std::move(text)); }
};

// The damage that damage() recorded as a finding: <what> of its "The volume
// is damaged: <what>.".
std::string recorded_damage() {
    std::string what = engine().damage_text;
    // The prefix and the final stop are taken off so that the text reads like any other finding;
    // sentence() puts a stop back for the listing. A text without them passes unchanged.
    constexpr std::string_view prefix = "The volume is damaged: ";
    if (what.starts_with(prefix)) what.erase(0, prefix.size());
    if (what.ends_with('.')) what.pop_back();
    return what;
}

std::string tree_name(const TreeCursor& c) { return c.is_catalog ? "catalog" : "extents"; }

std::string key_text(const TreeCursor& c, const LeafEntry& k) {
    if (c.is_catalog)
        return "(" + std::to_string(k.id) + ", " + quoted({k.name, k.name_length}) + ")";
    return "(file " + std::to_string(k.id) + ", fork " + std::to_string(k.fork) + ", block " +
           std::to_string(k.start) + ")";
}

// A record of a leaf, for the catalog and extents checks after the trees.
struct LeafRecord {
    // A place rather than a pointer: the later steps fetch the node again by its number, so the
    // tree must not change between check_tree and their use.
    std::uint32_t node;
    unsigned index;
};

// ---------------------------------------------------------------------------
// One B*-tree
// ---------------------------------------------------------------------------

struct TreeResult {
    bool chain_whole = false;         // the leaf chain was walked to its end and is what the index reaches
    // Only records that could be read. When the chain breaks off, those found before the break
    // stay here.
    std::vector<LeafRecord> records;  // in chain order
};

// Walks the tree twice by separate routes, through the index from the root and along the leaf
// links from the header's first leaf, then holds the two walks against each other, the header and
// the node map. Nothing in the tree is changed.
TreeResult check_tree(TreeCursor& c, Reporter& out) {
    TreeResult result;
    const std::string tree = tree_name(c);
    const std::uint8_t* h = c.header;
    const std::uint32_t limit = bt::node_limit(c);
    const std::uint32_t depth = be16(h + bh::DEPTH);
    const std::uint32_t root = be32(h + bh::ROOT);
    const std::uint32_t first = be32(h + bh::FIRST_LEAF);
    const std::uint32_t last = be32(h + bh::LAST_LEAF);
    const std::uint32_t leaf_records = be32(h + bh::LEAF_RECORDS);
    // One flag per node that the tree accounts for. Node 0 and the map nodes are flagged up front:
    // an index that points at one of them is then a fault, and the node map pass does not take
    // them for leftovers.
    std::vector<std::uint8_t> reached(limit, 0);
    if (limit > 0) reached[0] = 1;
    for (std::uint32_t m : c.state.map_nodes)
        if (m < limit) reached[m] = 1;

    auto node_at = [&](std::uint32_t n) { return bt::stored(c, n); };
    auto node_name = [&](std::uint32_t n) { return node_text(c, n); };

    // The index, level by level from the root; its height-1 level is the
    // leaves it reaches. A stale index is rebuilt from the chain before
    // anything is written, so it is not held against the volume.
    const bool index_current = !c.state.index_stale && !c.state.leaves_stale;
    // Filled only when the walk gets down to height 1 without a break. Left empty, it switches off
    // the comparison with the chain further down.
    std::optional<std::vector<std::uint32_t>> index_leaves;
    // An empty tree has no root, and then depth, both leaf links and the record count must be 0 as
    // well.
    if (root == 0) {
        if (depth != 0 || first != 0 || last != 0 || leaf_records != 0)
            out.fault(CheckKind::TREE_HEADER, "the " + tree + " header names leaves but no root");
    } else if (depth == 0 || depth > bt::MAX_DEPTH) {
        out.fault(CheckKind::TREE_HEADER, "the " + tree + " header gives a depth of " + std::to_string(depth));
    } else if (index_current) {
        // The nodes of one height from left to right. Each index node adds its children to next,
        // so the order of the list is the order in which the siblings must be linked.
        std::vector<std::uint32_t> level{root};
        // Cleared by the first node that cannot be used. The walk stops there, because a level
        // with a gap in it would make sound neighbours look wrongly linked.
        bool whole = true;
        for (std::uint32_t height = depth; height >= 1 && whole; --height) {
            std::vector<std::uint32_t> next;
            std::optional<LeafEntry> level_last;  // the last index key of this level so far
            for (std::size_t i = 0; i < level.size() && whole; ++i) {
                const std::uint32_t n = level[i];
                // The range test comes first because reached has only limit entries. The reached
                // test catches two parents that share a child, and it also ends an index that
                // points back into itself.
                if (n == 0 || n >= limit || reached[n]) {
                    out.fault(CheckKind::NODE_KIND, node_name(n) + " is reached twice or lies outside the tree");
                    whole = false;
                    break;
                }
                reached[n] = 1;
                const std::uint8_t* p = node_at(n);
                const NodeView v = bt::view(p);
                if (!bt::bit_set(c, n))
                    out.fault(CheckKind::NODE_MAP, node_name(n) + " is in the tree but free in the node map");
                const std::uint8_t want = height == 1 ? NODE_TYPE_LEAF : NODE_TYPE_INDEX;
                if (node_type(v) != want || node_height(v) != height || !node_offsets_valid(v) ||
                    record_count(v) == 0) {
                    out.fault(CheckKind::NODE_KIND,
                              node_name(n) + " is not the " + (height == 1 ? "leaf" : "index node") +
                                  " of height " + std::to_string(height) + " that the index needs");
                    whole = false;
                    break;
                }
                // The neighbours come from the level's list: with nodes 4, 9, 7, node 9 must link
                // back to 4 and forward to 7. The two ends must link to 0.
                const std::uint32_t back = i == 0 ? 0 : level[i - 1];
                const std::uint32_t fwd = i + 1 < level.size() ? level[i + 1] : 0;
                if (forward_link(v) != fwd)
                    out.fault(CheckKind::SIBLING_LINK, node_name(n) + " links forward to node " +
                                                           std::to_string(forward_link(v)) + " where its level goes on at node " +
                                                           std::to_string(fwd));
                if (backward_link(v) != back)
                    out.fault(CheckKind::SIBLING_LINK, node_name(n) + " links back to node " +
                                                           std::to_string(backward_link(v)) + " where its level comes from node " +
                                                           std::to_string(back));
                // Leaves have no children to collect; their keys are checked along the chain
                // below.
                if (height == 1) continue;
                for (unsigned r = 0; r < record_count(v); ++r) {
                    const auto k = bt::record_entry(c, p, r);
                    const auto child = index_child(v, r);
                    if (!k || !child) {
                        out.fault(CheckKind::NODE_KIND, node_name(n) + " record " + std::to_string(r) + " cannot be read");
                        whole = false;
                        break;
                    }
                    // level_last is carried from node to node, so the order is also checked across
                    // the edge between two siblings. Equal keys count as out of order.
                    if (level_last && bt::compare(c, *level_last, *k) >= 0)
                        out.fault(CheckKind::KEY_ORDER, node_name(n) + ": index keys out of order at " + key_text(c, *k));
                    level_last = k;
                    // An index key is not above the first key of its child.
                    if (*child != 0 && *child < limit) {
                        // Only a look at the child's first key; the child has its own type, height
                        // and offsets tested when the walk comes to its level. If that key cannot
                        // be read, the comparison is left out.
                        const auto child_first = bt::record_entry(c, node_at(*child), 0);
                        if (child_first && bt::compare(c, *k, *child_first) > 0)
                            out.fault(CheckKind::KEY_ORDER, node_name(n) + ": index key " + key_text(c, *k) +
                                                                " is above the first key of " + node_name(*child));
                    }
                    // Added even when it is 0 or out of range: the test at the top of the next
                    // level reports it.
                    next.push_back(*child);
                }
            }
            if (!whole) break;
            // At height 1 the level list is the leaves as the index sees them, in key order.
            if (height == 1) index_leaves = level;
            else level = std::move(next);
            if (height == 1) break;
        }
    }

    // The leaf chain, with every key in order.
    std::vector<std::uint32_t> chain;
    // Kept apart from reached: the index walk has already flagged the leaves there, and every one
    // of them would look like a loop here.
    std::vector<std::uint8_t> in_chain(limit, 0);
    std::optional<LeafEntry> prev_key;
    std::uint32_t prev = 0;
    // Counts what the nodes say they hold, unlike result.records, which takes only what can be
    // read.
    std::uint32_t records = 0;
    bool whole = true;
    for (std::uint32_t n = first; n != 0;) {
        if (n >= limit || in_chain[n]) {
            out.fault(CheckKind::LEAF_CHAIN, "the " + tree + " leaf chain " +
                                                 (n >= limit ? "leaves the tree at node " : "loops back to node ") +
                                                 std::to_string(n));
            whole = false;
            break;
        }
        in_chain[n] = 1;
        const std::uint8_t* p = node_at(n);
        const NodeView v = bt::view(p);
        // The forward link of such a node cannot be relied on, so the walk ends here and the chain
        // counts as broken.
        if (node_type(v) != NODE_TYPE_LEAF || node_height(v) != 1 || !node_offsets_valid(v) || record_count(v) == 0) {
            out.fault(CheckKind::NODE_KIND, node_name(n) + " in the leaf chain is not a leaf");
            whole = false;
            break;
        }
        if (!bt::bit_set(c, n))
            out.fault(CheckKind::NODE_MAP, node_name(n) + " is in the tree but free in the node map");
        if (backward_link(v) != prev)
            out.fault(CheckKind::SIBLING_LINK, node_name(n) + " links back to node " + std::to_string(backward_link(v)) +
                                                   " where the chain comes from " + std::to_string(prev));
        for (unsigned i = 0; i < record_count(v); ++i) {
            // The record must parse as a leaf record of its own tree, and its key must be readable
            // too; one without the other is still a bad record.
            const bool readable = c.is_catalog ? catalog_leaf_record(v, i).has_value()
                                               : extents_leaf_record(v, i).has_value();
            const auto k = bt::record_entry(c, p, i);
            if (!readable || !k) {
                out.fault(CheckKind::RECORD, node_name(n) + " record " + std::to_string(i) + " cannot be read");
                // A bad record is left out of the results but does not break the chain. It is
                // still counted in records, so it does not cause a second fault about the header's
                // count.
                continue;
            }
            if (prev_key && bt::compare(c, *prev_key, *k) >= 0)
                out.fault(CheckKind::KEY_ORDER, node_name(n) + ": keys out of order, " + key_text(c, *k) + " after " +
                                                    key_text(c, *prev_key));
            prev_key = k;
            result.records.push_back({n, i});
        }
        records += record_count(v);
        chain.push_back(n);
        prev = n;
        n = forward_link(v);
    }
    result.chain_whole = whole;
    // A chain that was cut short would give a wrong end, count and length, so these comparisons
    // are made only for a whole one.
    if (whole) {
        // Both lists must hold the same nodes in the same order, so a difference can show even
        // when the two lengths agree.
        if (index_leaves && *index_leaves != chain) {
            out.fault(CheckKind::LEAF_CHAIN, "the " + tree + " leaf chain holds " + std::to_string(chain.size()) +
                                                 (chain.size() == 1 ? " leaf" : " leaves") + " but the index reaches " +
                                                 std::to_string(index_leaves->size()));
            // Records the chain does not reach would pass for missing.
            result.chain_whole = false;
        }
        // For an empty chain prev is still 0, which is what the header's last leaf must then be.
        if (prev != last)
            out.fault(CheckKind::TREE_HEADER, "the " + tree + " header's last leaf is node " + std::to_string(last) +
                                                  " but the chain ends at node " + std::to_string(prev));
        if (records != leaf_records)
            out.fault(CheckKind::TREE_HEADER, "the " + tree + " header counts " + std::to_string(leaf_records) +
                                                  " leaf records but the leaves hold " + std::to_string(records));
        // With a stale index the two walks are not compared. What can still be told is that in a
        // tree of depth 1 the root is itself the first leaf.
        if (!index_current && depth == 1 && root != first)
            out.fault(CheckKind::TREE_HEADER, "the " + tree + " root is not its only leaf");
    }

    // The node map against the nodes in use, and the header's free count.
    std::uint32_t clear = 0;
    // Starts after the header node, so node 0 is left out of the free count.
    for (std::uint32_t n = 1; n < limit; ++n) {
        const bool used = bt::bit_set(c, n);
        if (!used) {
            ++clear;
            continue;
        }
        // After a broken chain, the leaves behind the break would all pass for leftovers, so
        // nothing is noted then. With a stale index the index walk was left out, and the test
        // below passes over marked index nodes for that reason.
        if (reached[n] || in_chain[n] || !whole) continue;
        // Left behind by another system: it only wastes the node.
        if (index_current || node_at(n)[node::TYPE] != NODE_TYPE_INDEX)
            out.note(CheckKind::NODE_MAP, node_name(n) + " is marked in use but is not in the tree");
    }
    // This count rests on the map bits alone, so it is compared even when a walk broke off.
    if (clear != be32(h + bh::FREE_NODES))
        out.fault(CheckKind::TREE_HEADER, "the " + tree + " header counts " + std::to_string(be32(h + bh::FREE_NODES)) +
                                              " free nodes but its node map has " + std::to_string(clear));
    return result;
}

// ---------------------------------------------------------------------------
// The catalog's records
// ---------------------------------------------------------------------------

struct Folder {
    std::uint32_t parent = 0;
    std::string name;
    // The count stored in the folder record; entries below is the number really found, and the two
    // must agree.
    std::uint16_t valence = 0;
    std::uint32_t entries = 0;
    // Set only by a folder thread that points back to this folder's own key. A wrong thread leaves
    // it false.
    bool has_thread = false;
};
struct File {
    std::uint32_t parent = 0;
    std::string name;
    // The whole record is copied because check_blocks later reads the extents and sizes of both
    // forks from it.
    std::array<std::uint8_t, file_record::SIZE> data{};
};
struct Thread {
    // The number of the folder or file the thread belongs to, taken from the parent field of the
    // thread's key; parent below is the folder it points to.
    std::uint32_t cnid = 0;
    std::uint8_t type = 0;
    std::uint32_t parent = 0;
    std::string name;
};

struct Catalog {
    // The first record with a number is the one kept. A later one with the same number is reported
    // and stays out of both maps.
    std::unordered_map<std::uint32_t, Folder> folders;
    // The walks go by this list and not by the map, whose order is not defined, so the findings
    // come out in catalog order.
    std::vector<std::uint32_t> folder_order;  // CNIDs in catalog order
    struct FolderRecord {
        std::uint32_t cnid, parent;
        std::string name;
    };
    std::vector<FolderRecord> folder_records;  // every folder record, duplicates too
    std::unordered_map<std::uint32_t, File> files;
    std::vector<std::uint32_t> file_order;
    std::vector<Thread> threads;
    // Entries directly in the root folder, for the two counts the MDB keeps of them.
    std::uint32_t root_files = 0, root_folders = 0;
};

// Compares with the tree's own key order, so two names that the catalog treats as equal match here
// too.
bool same_key(std::uint32_t pa, std::string_view a, std::uint32_t pb, std::string_view b) {
    return compare_catalog_keys({pa, a}, {pb, b}) == 0;
}

// Reads every record into cat first and judges relations afterwards. Key order goes by parent
// number, so a child can come before its folder: if folder 20 lies in folder 30, its thread and
// its entries (keys with 20) stand before its own record (key with 30).
void read_catalog(TreeCursor& c, const std::vector<LeafRecord>& records, Catalog& cat, Reporter& out,
                  CheckReport& report) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entry_parents;  // (parent, what) of folders and files
    // Held back and reported after the thread findings.
    std::vector<std::string> twice;
    // Must run before the record goes into its map, or each record would find itself and be
    // reported as used twice.
    auto take_number = [&](std::uint32_t cnid, std::string_view name) {
        report.largest_file_number = std::max(report.largest_file_number, cnid);
        if (cat.folders.count(cnid) || cat.files.count(cnid))
            twice.push_back("file number " + std::to_string(cnid) + " is used twice (" + quoted(name) + ")");
    };
    for (const LeafRecord& lr : records) {
        const NodeView v = bt::view(bt::stored(c, lr.node));
        const auto r = catalog_leaf_record(v, lr.index);
        if (!r) continue;  // reported by the tree check
        // Points at the record's data, behind its key; the field offsets below count from here.
        const std::uint8_t* d = v.data() + r->where.data_offset;
        const std::string where = node_text(c, lr.node) + " record " + std::to_string(lr.index);
        const std::uint32_t parent = r->key.parent;
        const std::string name(r->key.name);
        switch (r->type) {
        case RECORD_FOLDER: {
            const std::uint32_t cnid = be32(d + folder_record::CNID);
            const bool root = parent == CNID_ROOT_PARENT;
            // The root's number and the root's parent must come together: either one without the
            // other is a fault. Any other folder needs a number above 15.
            if (name.empty() || (root != (cnid == CNID_ROOT_FOLDER)) ||
                (!root && cnid <= LAST_RESERVED_NUMBER)) {
                out.fault(CheckKind::RECORD, "folder " + quoted(name) + " (" + where + ") has the number " +
                                                 std::to_string(cnid) + " in folder " + std::to_string(parent));
                // The record is left out of all tables, so later steps can also report its
                // parent's valence or its thread.
                break;
            }
            take_number(cnid, name);
            // Entered before the duplicate test, so that a second record with a used number still
            // gets the test for a folder inside itself.
            cat.folder_records.push_back({cnid, parent, name});
            if (cat.folders.count(cnid) || cat.files.count(cnid)) break;
            cat.folders[cnid] = Folder{parent, name, be16(d + folder_record::VALENCE), 0, false};
            cat.folder_order.push_back(cnid);
            // The root is no entry of a folder: its parent number has no folder record.
            if (!root) entry_parents.push_back({parent, cnid});
            if (parent == CNID_ROOT_FOLDER) ++cat.root_folders;
            break;
        }
        case RECORD_FILE: {
            const std::uint32_t cnid = be32(d + file_record::CNID);
            // Numbers 0 and 1 cannot be a file's folder: files start in the root folder at the
            // highest.
            if (name.empty() || cnid <= LAST_RESERVED_NUMBER || parent <= CNID_ROOT_PARENT) {
                out.fault(CheckKind::RECORD, "file " + quoted(name) + " (" + where + ") has the number " +
                                                 std::to_string(cnid) + " in folder " + std::to_string(parent));
                break;
            }
            take_number(cnid, name);
            if (cat.folders.count(cnid) || cat.files.count(cnid)) break;
            File f{parent, name, {}};
            std::memcpy(f.data.data(), d, f.data.size());
            cat.files[cnid] = f;
            cat.file_order.push_back(cnid);
            entry_parents.push_back({parent, cnid});
            if (parent == CNID_ROOT_FOLDER) ++cat.root_files;
            break;
        }
        case RECORD_FOLDER_THREAD:
        case RECORD_FILE_THREAD: {
            // A thread's key holds only the number it belongs to. With a name in it, a search for
            // that number and an empty name would not find it.
            if (!name.empty()) {
                out.fault(CheckKind::THREAD, "the thread record at " + where + " has a name in its key");
                break;
            }
            const std::uint16_t length = r->where.data_length();
            Thread t{parent, r->type, be32(d + thread_record::PARENT),
                     std::string(bytes_as_chars(d + thread_record::NAME + 1, d[thread_record::NAME]))};
            // Only a note: rename_thread replaces a short thread with one of full size when the
            // entry gets a new name.
            if (length < thread_record::SIZE)
                out.note(CheckKind::THREAD, "the thread of " + quoted(t.name) + " is " + std::to_string(length) +
                                                " bytes long, not 46");
            // For a thread, parent is the number of its own folder or file. It counts as used even
            // if that entry is gone, so a new entry will not meet an old thread under its number.
            report.largest_file_number = std::max(report.largest_file_number, parent);
            cat.threads.push_back(std::move(t));
            break;
        }
        default:
            out.fault(CheckKind::RECORD, where + " is of the unknown type " + std::to_string(r->type));
            break;
        }
    }

    // Folders inside themselves: each folder's parents up to the root.
    std::unordered_map<std::uint32_t, std::uint8_t> state;  // 1 on the walk now, 2 reaches the root
    for (const Catalog::FolderRecord& f : cat.folder_records)
        if (f.cnid == f.parent) out.fault(CheckKind::FOLDER_LOOP, "folder " + quoted(f.name) + " is inside itself");
    // Climbs from each folder towards the root and stops at a folder already seen. With 20 in 21
    // and 21 in 20, the walk from 20 passes 21 and meets 20 again in state 1: a loop.
    for (std::uint32_t start : cat.folder_order) {
        std::vector<std::uint32_t> path;
        std::uint32_t f = start;
        bool loop = false;
        while (f != CNID_ROOT_PARENT) {
            const auto s = state.find(f);
            if (s != state.end()) {
                loop = s->second == 1;
                break;
            }
            const auto it = cat.folders.find(f);
            if (it == cat.folders.end()) break;  // an entry of a missing folder: reported below
            state[f] = 1;
            path.push_back(f);
            f = it->second.parent;
        }
        // Everything on the path is settled, loops included, so the walk from 21 in that example
        // stops at once in state 2 and the loop is reported only once.
        for (std::uint32_t p : path) state[p] = 2;
        // A folder that is its own parent was already reported from folder_records.
        if (loop && cat.folders.at(start).parent != start)
            out.fault(CheckKind::FOLDER_LOOP, "folder " + quoted(cat.folders.at(start).name) + " is inside itself");
    }

    // Threads: one for every folder, each pointing to its record.
    for (const Thread& t : cat.threads) {
        if (t.type == RECORD_FOLDER_THREAD) {
            const auto it = cat.folders.find(t.cnid);
            // The number must exist, and the parent and name in the thread must give the key of
            // that very record. A thread left with an old name after a rename fails the second
            // test.
            if (it == cat.folders.end() || !same_key(it->second.parent, it->second.name, t.parent, t.name)) {
                out.fault(CheckKind::THREAD, "the thread of folder " + std::to_string(t.cnid) + " points to " +
                                                 quoted(t.name) + " in folder " + std::to_string(t.parent) +
                                                 ", which is not that folder");
                continue;
            }
            it->second.has_thread = true;
        } else {
            // Files may lack a thread, so nothing is recorded for them; only a thread that exists
            // and points wrong is a fault.
            const auto it = cat.files.find(t.cnid);
            if (it == cat.files.end() || !same_key(it->second.parent, it->second.name, t.parent, t.name))
                out.fault(CheckKind::THREAD, "the thread of file " + std::to_string(t.cnid) + " points to " +
                                                 quoted(t.name) + " in folder " + std::to_string(t.parent) +
                                                 ", which is not that file");
        }
    }
    for (std::uint32_t cnid : cat.folder_order) {
        const Folder& f = cat.folders.at(cnid);
        if (!f.has_thread) out.fault(CheckKind::THREAD, "folder " + quoted(f.name) + " has no thread record");
    }
    if (!cat.folders.count(CNID_ROOT_FOLDER)) out.fault(CheckKind::RECORD, "the root folder has no record");
    for (const std::string& t : twice) out.fault(CheckKind::FILE_NUMBER, t);

    // Valences: the entries of each folder against its count.
    for (const auto& [parent, what] : entry_parents) {
        const auto it = cat.folders.find(parent);
        if (it != cat.folders.end()) {
            ++it->second.entries;
            continue;
        }
        // Entries are listed only after they went into one of the two maps, so when the folder
        // lookup fails the file lookup finds it.
        const auto fo = cat.folders.find(what);
        const auto fi = cat.files.find(what);
        const std::string name = fo != cat.folders.end() ? fo->second.name : fi->second.name;
        out.fault(CheckKind::RECORD, quoted(name) + " is in folder " + std::to_string(parent) + ", which does not exist");
    }
    for (std::uint32_t cnid : cat.folder_order) {
        const Folder& f = cat.folders.at(cnid);
        if (f.entries != f.valence)
            out.fault(CheckKind::VALENCE, "folder " + quoted(f.name) + " counts " + std::to_string(f.valence) +
                                              " entries but holds " + std::to_string(f.entries));
    }

    // The MDB's counts (the root is not among the folders it counts).
    const std::uint8_t* m = mdb_buffer();
    // wide picks the size of the stored field: the totals are 32 bits, the two root counts 16
    // bits.
    const auto count = [&](std::size_t at, bool wide, std::uint32_t actual, const char* one, const char* many) {
        const std::uint32_t stored = wide ? be32(m + at) : be16(m + at);
        if (stored != actual)
            out.fault(CheckKind::MDB_COUNT, "the MDB counts " + std::to_string(stored) + " " +
                                                (stored == 1 ? one : many) + " but there " +
                                                (actual == 1 ? "is " : "are ") + std::to_string(actual));
    };
    // One is taken off only if a root record was read; without it the map holds just the folders
    // that count.
    const auto folders = static_cast<std::uint32_t>(cat.folders.size() - (cat.folders.count(CNID_ROOT_FOLDER) ? 1 : 0));
    count(mdb::FILE_COUNT, true, static_cast<std::uint32_t>(cat.files.size()), "file", "files");
    count(mdb::FOLDER_COUNT, true, folders, "folder", "folders");
    count(mdb::ROOT_FILE_COUNT, false, cat.root_files, "file in the root", "files in the root");
    count(mdb::ROOT_FOLDER_COUNT, false, cat.root_folders, "folder in the root", "folders in the root");
}

// ---------------------------------------------------------------------------
// Extents, blocks and the bitmap
// ---------------------------------------------------------------------------

struct Blocks {
    std::uint32_t count = 0;
    // Claims fill this in order, and a block keeps its first owner. Later claims on it are
    // reported but do not replace that owner.
    std::vector<std::uint32_t> owner;   // per block: index into names, 0 = nobody
    std::vector<std::string> names{""};
    Reporter& out;
    // Runs parallel to names, each with a dummy at index 0, so one owner index serves both.
    std::vector<std::uint32_t> files{0};   // per owner: its file number, 0 for the tree files

    // The result is at least 1, since index 0 means nobody.
    std::uint32_t add_owner(std::string name, std::uint32_t file = 0) {
        names.push_back(std::move(name));
        files.push_back(file);
        return static_cast<std::uint32_t>(names.size() - 1);
    }
    // The blocks of one extent for `who`; what lies past the volume and
    // what another owns are reported.
    void claim(ExtentDescriptor d, std::uint32_t who) {
        if (d.count == 0) return;
        // The block after the last one, added in 32 bits so that a start and count near 65535 do
        // not wrap.
        const std::uint32_t end = std::uint32_t{d.start} + d.count;
        if (end > count) {
            out.fault(CheckKind::EXTENT_RANGE, names[who] + " has " + blocks_text(d.start, d.count) +
                                                   ", past the last allocation block " + std::to_string(count - 1));
        }
        // The current run of blocks that one other owner already holds. Runs are joined into one
        // finding: claiming 10-14 where 12-13 are taken gives one line for "blocks 12-13".
        std::uint32_t shared_with = 0, shared_from = 0, shared_count = 0;
        auto report_shared = [&] {
            if (shared_count == 0) return;
            const std::string what = blocks_text(shared_from, shared_count);
            out.fault(CheckKind::BLOCK_SHARED, what + " belong" + (shared_count == 1 ? "s" : "") + " to both " +
                                                   names[shared_with] + " and " + names[who]);
            // try_emplace keeps the first shared run found for each file. Owners with file number
            // 0, such as the tree files, do not go into the map.
            if (files[who]) out.report.shared.try_emplace(files[who], SharedBlocks{what, names[shared_with]});
            if (files[shared_with])
                out.report.shared.try_emplace(files[shared_with], SharedBlocks{what, names[who]});
            shared_count = 0;
        };
        // Stops at the end of the volume, because owner has no entry for the blocks past it that
        // were reported above.
        for (std::uint32_t b = d.start; b < std::min(end, count); ++b) {
            const std::uint32_t o = owner[b];
            if (o == 0) {
                owner[b] = who;
                report_shared();
                continue;
            }
            // A change of owner closes the run, so that each finding names a single pair.
            if (shared_count && (o != shared_with || shared_from + shared_count != b)) report_shared();
            if (!shared_count) {
                shared_with = o;
                shared_from = b;
            }
            ++shared_count;
        }
        // A run that reaches the end of the extent has no free block after it to close it.
        report_shared();
    }
};

struct OverflowRecord {
    // The fork block at which these extents go on, from the record's key.
    std::uint16_t start;
    ExtentRecord extents;
    // Set when a fork claims the record. What stays false belongs to no file in the catalog.
    bool taken = false;
};
using OverflowMap = std::map<std::pair<std::uint32_t, std::uint8_t>, std::vector<OverflowRecord>>;

// Claims a fork's extents: the record's (up to the first empty one), then
// its extents records in order; they must cover `needed` blocks.
void claim_fork(Blocks& blocks, OverflowMap& overflow, const ExtentRecord& first, std::uint32_t cnid,
                std::uint8_t fork, std::uint32_t needed, std::uint32_t who) {
    // Fork blocks accounted for so far, which is also where the next extents record must start. If
    // the first record covers 4 + 2 + 3 blocks, the next one must start at 9.
    std::uint32_t covered = 0;
    auto claim_record = [&](const ExtentRecord& rec) {
        for (const ExtentDescriptor& d : rec) {
            if (d.count == 0) break;
            blocks.claim(d, who);
            covered += d.count;
        }
    };
    claim_record(first);
    const auto it = overflow.find({cnid, fork});
    if (it != overflow.end()) {
        for (OverflowRecord& r : it->second) {
            r.taken = true;
            if (r.start != covered)
                blocks.out.fault(CheckKind::EXTENT_RANGE, "an extents record of " + blocks.names[who] +
                                                              " starts at fork block " + std::to_string(r.start) +
                                                              " where " + std::to_string(covered) + " was next");
            // Claimed even after a wrong start, so that these blocks still have an owner when the
            // bitmap is compared.
            claim_record(r.extents);
        }
    }
    // Covering more than the size needs is no fault; only too few blocks are.
    if (covered < needed)
        blocks.out.fault(CheckKind::EXTENT_RANGE, "the extents of " + blocks.names[who] + " cover " +
                                                      std::to_string(covered) + " blocks where its size needs " +
                                                      std::to_string(needed));
}

// Gives every block its owner, first the two tree files, then the files, then extents records
// without a file, and last compares the owners with the bitmap. Both trees must have been read
// whole, and bitmap false leaves out the last step.
void check_blocks(const Catalog& cat, OverflowMap& overflow, Reporter& out, CheckReport& report, bool bitmap) {
    const VolumeGeometry& g = engine().geometry;
    const auto bs = static_cast<std::uint32_t>(g.block_size);
    Blocks blocks{g.block_count, std::vector<std::uint32_t>(g.block_count, 0), {""}, out, {0}};
    // Rounds up to whole blocks: with 512-byte blocks, 1025 bytes need 3. The sum is made in 64
    // bits, so a size near 4 GB does not wrap.
    auto blocks_of = [&](std::uint64_t bytes) { return static_cast<std::uint32_t>((bytes + bs - 1) / bs); };
    const std::uint8_t* m = mdb_buffer();

    const std::uint32_t ext_owner = blocks.add_owner("the extents file");
    {
        // The extents file has no records in its own tree to extend it, so its three extents in
        // the MDB must cover its size alone.
        std::uint32_t covered = 0;
        for (const ExtentDescriptor& d : read_extent_record(m + mdb::EXTENTS_FILE_EXTENTS)) {
            if (d.count == 0) break;
            blocks.claim(d, ext_owner);
            covered += d.count;
        }
        if (covered < blocks_of(be32(m + mdb::EXTENTS_FILE_SIZE)))
            out.fault(CheckKind::EXTENT_RANGE, "the extents file's extents are shorter than its size");
    }
    claim_fork(blocks, overflow, read_extent_record(m + mdb::CATALOG_FILE_EXTENTS), CNID_CATALOG_FILE, FORK_DATA,
               blocks_of(be32(m + mdb::CATALOG_FILE_SIZE)), blocks.add_owner("the catalog file"));

    for (std::uint32_t cnid : cat.file_order) {
        const File& f = cat.files.at(cnid);
        // Both forks are claimed under one owner, as the messages name the file and not the fork.
        const std::uint32_t who = blocks.add_owner(quoted(f.name), cnid);
        const std::uint8_t* d = f.data.data();
        struct ForkFields {
            std::size_t extents, logical, physical;
            std::uint8_t fork;
        };
        for (const ForkFields k : {ForkFields{file_record::DATA_EXTENTS, file_record::DATA_LOGICAL_SIZE,
                                              file_record::DATA_PHYSICAL_SIZE, FORK_DATA},
                                   ForkFields{file_record::RSRC_EXTENTS, file_record::RSRC_LOGICAL_SIZE,
                                              file_record::RSRC_PHYSICAL_SIZE, FORK_RESOURCE}}) {
            // The larger of the two sizes counts, so the extents must hold the data as well as the
            // space the record says is set aside.
            const std::uint32_t needed = std::max(blocks_of(be32(d + k.logical)), blocks_of(be32(d + k.physical)));
            claim_fork(blocks, overflow, read_extent_record(d + k.extents), cnid, k.fork, needed, who);
        }
    }
    for (auto& [key, records] : overflow) {
        // claim_fork takes all records of a file and fork together, so a key still open here had
        // no file record to claim it.
        if (std::all_of(records.begin(), records.end(), [](const OverflowRecord& r) { return r.taken; })) continue;
        // These blocks get an owner too, so a clash with a real file shows and the bitmap step
        // does not call them unused.
        const std::uint32_t who = blocks.add_owner("an extents record of file " + std::to_string(key.first));
        out.fault(CheckKind::RECORD, blocks.names[who] + ", which does not exist");
        for (const OverflowRecord& r : records)
            if (!r.taken)
                for (const ExtentDescriptor& d : r.extents)
                    if (d.count) blocks.claim(d, who);
    }

    // The bitmap against the owners, a run of blocks at a time.
    if (!bitmap) return;
    // A bitmap that cannot be read is no fault of the volume's structure; read_failed alone keeps
    // the gate shut.
    if (load_bitmap() != EngineStatus::OK) {
        report.read_failed = true;
        return;
    }
    std::uint32_t clear = 0;
    for (std::uint32_t b = 0; b < g.block_count;) {
        const bool used = block_in_use(b);
        const std::uint32_t who = blocks.owner[b];
        // Adds the first block of a free run; the rest is added once its length is known. Four
        // free blocks in a run add 1 here and 3 below.
        clear += !used;
        // Marked and owned, or free and unowned: the block is in order and needs no finding.
        if (used == (who != 0)) {
            ++b;
            continue;
        }
        // The run goes on while both the mark and the owner stay the same, so one finding names
        // one owner.
        std::uint32_t n = 1;
        while (b + n < g.block_count && block_in_use(b + n) == used && blocks.owner[b + n] == who) ++n;
        clear += used ? 0 : n - 1;
        const std::string what = "the allocation bitmap marks " + blocks_text(b, n);
        // A block marked but owned by nobody (left by a write that did not
        // finish) only wastes space: nothing hands it out.
        if (used) out.note(CheckKind::BITMAP, what + " in use but nothing uses " + (n == 1 ? "it" : "them"));
        else out.fault(CheckKind::BITMAP, what + " free but " + blocks.names[who] + " uses " + (n == 1 ? "it" : "them"));
        b += n;
    }
    if (clear != be16(m + mdb::FREE_BLOCKS))
        out.fault(CheckKind::MDB_COUNT, "the MDB counts " + std::to_string(be16(m + mdb::FREE_BLOCKS)) +
                                            " free blocks but the bitmap has " + std::to_string(clear));
}

// The tests form a chain, so at most one finding comes out. The largest number must already take
// in folders, files, threads and extents records, which is why the check runs it last.
void check_next_number(const Catalog& cat, Reporter& out, const CheckReport& report) {
    const std::uint32_t next = be32(mdb_buffer() + mdb::NEXT_CNID);
    const std::string what = "the next file number " + std::to_string(next);
    if (next <= LAST_RESERVED_NUMBER) out.fault(CheckKind::FILE_NUMBER, what + " is a reserved one");
    else if (cat.folders.count(next) || cat.files.count(next)) out.fault(CheckKind::FILE_NUMBER, what + " is in use");
    else if (next <= report.largest_file_number)
        out.fault(CheckKind::FILE_NUMBER, what + " is below " + std::to_string(report.largest_file_number) +
                                              ", which is in use");
    else if (next == NO_NUMBER_LEFT)
        out.fault(CheckKind::FILE_NUMBER, "the next file number is " + hex(next) + ": no number is left after it");
}

CheckReport run_check(bool bitmap) {
    CheckReport report;
    // Starts at the last reserved number, so a volume without other entries gets 16 as its first
    // new one.
    report.largest_file_number = LAST_RESERVED_NUMBER;
    Reporter out{report};
    Engine& e = engine();
    TreeCursor& catalog = e.catalog_cursor;
    if (!catalog.work_file.open) {
        out.fault(CheckKind::RECORD, "no catalog is loaded");
        return report;
    }
    TreeCursor& extents = e.extents_cursor;
    const EngineStatus ext = open_extents_copy(extents, false);
    // Damage is a finding that can be named; other failures only say that the volume was not read
    // whole. Both keep the gate shut.
    if (ext == EngineStatus::DAMAGED) out.fault(CheckKind::RECORD, recorded_damage());
    else if (ext != EngineStatus::OK) report.read_failed = true;

    const TreeResult cat_tree = check_tree(catalog, out);
    OverflowMap overflow;
    bool extents_whole = false;
    // Without an open extents tree, extents_whole stays false and the block check is left out.
    if (extents.work_file.open) {
        const TreeResult ext_tree = check_tree(extents, out);
        extents_whole = ext_tree.chain_whole;
        for (const LeafRecord& lr : ext_tree.records) {
            const auto r = extents_leaf_record(bt::view(bt::stored(extents, lr.node)), lr.index);
            if (!r) continue;
            // A number that only an extents record still uses counts as taken: a new file with
            // that number would pick up those old extents.
            report.largest_file_number = std::max(report.largest_file_number, r->key.file_id);
            // Appended in chain order, which for one fork is the order of the start blocks;
            // claim_fork relies on that.
            overflow[{r->key.file_id, r->key.fork_type}].push_back({r->key.start_block, r->extents});
        }
    }
    Catalog cat;
    // Works on whatever records were read, also after a cut chain; only the block check needs the
    // whole tree.
    read_catalog(catalog, cat_tree.records, cat, out, report);
    // Block ownership needs every record: a cut chain would show its
    // files' blocks as free.
    if (cat_tree.chain_whole && extents_whole) check_blocks(cat, overflow, out, report, bitmap);
    check_next_number(cat, out, report);
    return report;
}

}  // namespace

CheckReport check_volume() { return run_check(true); }

std::map<std::uint32_t, SharedBlocks> shared_file_blocks() {
    // Once the check before a write passed, no write of ours shares a block.
    if (engine().write_check == WriteCheck::PASSED) return {};
    // Sharing shows from the extents alone, so the bitmap is not read. If a leaf chain is broken
    // the block check does not run, and the map comes back empty.
    return run_check(false).shared;
}

// ---------------------------------------------------------------------------
// The check as a command
// ---------------------------------------------------------------------------

namespace {

// A finding's text as a line of its own: a capital first letter, a full stop.
std::string sentence(std::string text) {
    // Only the letters a to z change; a text that starts with a quoted name stays as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    if (text.empty() || text.back() != '.') text.push_back('.');
    return text;
}

std::string faults_text(std::uint32_t n) { return n == 1 ? "1 fault" : std::to_string(n) + " faults"; }

// Needs faults and unreadable filled in first. Unread parts go before the rest: even with no
// faults, a volume that was not read whole does not get the good verdict.
void summarise(CheckListing& l) {
    if (l.unreadable)
        l.summary = l.faults == 0 ? "Part of the volume cannot be read: it should not be written."
                                  : faults_text(l.faults) +
                                        ", and part of the volume cannot be read: it should not be written.";
    else if (l.faults == 0)
        l.summary = "No faults: the volume may be written.";
    else
        l.summary = faults_text(l.faults) + ": the volume should not be written.";
}

}  // namespace

// Notes are listed with a mark but do not change the verdict, which goes by faults and read
// failures, omitted faults included.
CheckListing check_listing(const CheckReport& report) {
    CheckListing l;
    for (const CheckFinding& f : report.findings) l.lines.push_back((f.note ? "Note: " : "") + sentence(f.text));
    if (report.omitted)
        l.lines.push_back(std::to_string(report.omitted) + (report.omitted == 1 ? " more finding is" : " more findings are") +
                          " not listed.");
    l.faults = report.fault_count();
    l.unreadable = report.read_failed;
    summarise(l);
    return l;
}

// Opens the catalog first, since without it run_check has nothing to walk. It does not set
// write_check, so a good listing does not open the gate: the first write still runs its own check.
CheckListing check_mounted_volume() {
    const EngineStatus st = try_open_catalog_copy(false);
    if (st == EngineStatus::OK) return check_listing(check_volume());
    CheckListing l;
    if (st == EngineStatus::DAMAGED) {
        l.lines.push_back(sentence(recorded_damage()));
        l.lines.push_back("The check stops there: the rest of the volume is reached through it.");
        l.faults = 1;
    } else {
        l.lines.push_back("The catalog cannot be read.");
        l.unreadable = true;
    }
    summarise(l);
    return l;
}

// ---------------------------------------------------------------------------
// The gate of every write
// ---------------------------------------------------------------------------

bool volume_writable() {
    // Runs the check once, at the first write, and keeps the outcome in write_check for the calls
    // after it.
    Engine& e = engine();
    // Tested on each call and before the stored outcome, so damage found after a passed check
    // still stops writing.
    if (e.damaged || !e.catalog_cursor.work_file.open) return false;
    switch (e.write_check) {
    case WriteCheck::PASSED: return true;
    case WriteCheck::FAILED: return false;
    case WriteCheck::RUNNING: return false;  // nothing writes from inside the check
    case WriteCheck::NOT_RUN: break;
    }
    // Set before the check starts, so a call that comes back here from inside it gets false and
    // does not start a second check.
    e.write_check = WriteCheck::RUNNING;
    const CheckReport report = check_volume();
    const CheckFinding* fault = report.first_fault();
    if (e.damaged || fault || report.read_failed) {
        e.write_check = WriteCheck::FAILED;
        // The first fault becomes the recorded damage. If the check itself recorded damage but
        // listed no fault, that text is kept.
        if (fault) damage(fault->text);
        else if (!e.damaged) damage("it could not be read whole");
        return false;
    }
    e.write_check = WriteCheck::PASSED;
    // Stored only after a pass; new_file_number depends on it and so goes through this gate first.
    e.largest_file_number = report.largest_file_number;
    return true;
}

// Takes the MDB's number if it lies above every number in use, else the one after the largest:
// (20, 15) gives 20, (16, 40) gives 41, and (FFFFFFFFh, 40) gives 41.
std::optional<std::uint32_t> file_number_after(std::uint32_t mdb_next, std::uint32_t largest) {
    largest = std::max(largest, LAST_RESERVED_NUMBER);
    // The MDB's next number is never left at FFFFFFFFh (the check refuses
    // that), so FFFFFFFEh is not handed out either.
    const std::uint64_t n = mdb_next > largest && mdb_next != NO_NUMBER_LEFT ? mdb_next : std::uint64_t{largest} + 1;
    // n has 64 bits so that a largest number of FFFFFFFFh gives 100000000h here and not 0, and is
    // refused. FFFFFFFEh plus 1 meets the limit as well.
    if (n + 1 >= NO_NUMBER_LEFT) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// Only proposes a number; two calls in a row give the same one until file_number_taken is called.
// create_folder makes that call after both records are in, so a failed insert uses up no number.
// On failure out is not touched.
EngineStatus new_file_number(std::uint32_t& out) {
    if (!volume_writable()) return EngineStatus::DAMAGED;
    const auto n = file_number_after(be32(mdb_buffer() + mdb::NEXT_CNID), engine().largest_file_number);
    if (!n) {
        show_message("The volume has no free file numbers.");
        return EngineStatus::NO_SPACE;
    }
    out = *n;
    return EngineStatus::OK;
}

// Changes the engine's record and the MDB buffer; nothing is written to the medium here.
void file_number_taken(std::uint32_t cnid) {
    Engine& e = engine();
    e.largest_file_number = std::max(e.largest_file_number, cnid);
    // Without the test, FFFFFFFFh plus 1 would wrap and leave 0 as the next number.
    if (cnid < NO_NUMBER_LEFT) put_be32(mdb_buffer() + mdb::NEXT_CNID, cnid + 1);
}

}  // namespace hfs
