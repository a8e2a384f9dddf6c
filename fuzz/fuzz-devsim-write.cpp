// The emulated kernel's write grammars: a sequence of writes to any node, each parse checked for
// what it accepts and its round trip, each write followed by a read that must fit its buffer.
#include "fuzz_support.h"

#include "devsim_nodes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// What a parse accepts: blanks, signs, digits, "id" and trailing newlines only, and its result
// written back out parses to the same values.
void check_parsers(std::string_view text)
{
	int v = 7, w = 7;
	if (devsim_parse_int(text, &v)) {
		FUZZ_CHECK(text.find_first_not_of(" \t\n+-0123456789") == std::string_view::npos);
		FUZZ_CHECK(devsim_parse_int(std::to_string(v), &w) && w == v);
	}
	int id = 7, id2 = 7;
	if (devsim_parse_pmqos(text, &v, &id)) {
		FUZZ_CHECK(id >= 0 && text.find("id") != std::string_view::npos);
		FUZZ_CHECK(text.find_first_not_of(" \t\n+-0123456789id") == std::string_view::npos);
		FUZZ_CHECK(devsim_parse_pmqos(std::to_string(v) + " id" + std::to_string(id), &w, &id2) && w == v && id2 == id);
	}
}

} // namespace

// Input: records of one node byte, one length byte and that many text bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static devsim_model *m = new devsim_model;
	FUZZ_CHECK(devsim_model_init(m) == 0);
	if (size % 2) // odd inputs play a phone with a thermal plant: its nodes, sensors taking "model"
		FUZZ_CHECK(devsim_model_add_plant(m, 25) == 0);
	size_t pos = 0;
	while (pos + 2 <= size) {
		int ino = 1 + data[pos] % (m->count + 1); // one past the end as well
		size_t len = data[pos + 1];
		if (len == 255) // a long write, up to the node limit and past it
			len = size - pos - 2;
		pos += 2;
		len = len < size - pos ? len : size - pos;
		std::string_view text(reinterpret_cast<const char *>(data + pos), len);
		pos += len;

		check_parsers(text);
		const devsim_entry *e = devsim_get(m, ino);
		int ret = devsim_store(m, ino, text);
		if (!e) {
			FUZZ_CHECK(ret == -ENOENT);
			continue;
		}
		FUZZ_CHECK(ret == 0 || ret == -EINVAL || ret == -ENOSPC || ret == -EISDIR || ret == -EACCES);
		FUZZ_CHECK((ret == -EISDIR) == (e->kind == DEVSIM_DIR));
		if (text.size() > DEVSIM_TEXT_MAX)
			FUZZ_CHECK(ret != 0);
		int n;
		if (ret == 0 && e->kind == DEVSIM_INT && devsim_parse_int(text, &n))
			FUZZ_CHECK(e->value == n);
		if (e->kind == DEVSIM_PMQOS_MAX || e->kind == DEVSIM_PMQOS_MIN)
			FUZZ_CHECK(e->nreq >= 0 && e->nreq <= DEVSIM_PMQOS_SLOTS);
		FUZZ_CHECK(e->len <= DEVSIM_TEXT_MAX);

		// A read into a buffer of exactly the size asked for.
		size_t want = len % 64 + (len & 1 ? DEVSIM_TEXT_MAX : 1);
		std::unique_ptr<char[]> buf(new char[want]);
		int shown = devsim_show(m, ino, buf.get(), want);
		FUZZ_CHECK(shown <= static_cast<int>(want));
		if (e->kind == DEVSIM_DIR)
			FUZZ_CHECK(shown == -EISDIR);
	}
	return 0;
}
