// The emulated kernel's write grammars: a sequence of writes to any node, each checked against an
// independent reading of the node's format and followed by a read that must fit its buffer.
#include "fuzz_support.h"

#include "devsim_nodes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool blank(char c)
{
	return c == ' ' || c == '\t';
}

// Optionally signed decimal within [lo, hi] at text[*i]; advances *i.
bool number(std::string_view text, size_t *i, long long lo, long long hi, long long *out)
{
	size_t p = *i;
	if (p < text.size() && (text[p] == '+' || text[p] == '-'))
		p++;
	size_t d = p;
	while (p < text.size() && text[p] >= '0' && text[p] <= '9')
		p++;
	size_t lead = d;
	while (lead + 1 < p && text[lead] == '0')
		lead++;
	if (p == d || p - lead > 18)
		return false;
	std::string s(text.substr(*i, p - *i));
	long long v = strtoll(s.c_str(), nullptr, 10);
	if (v < lo || v > hi)
		return false;
	*i = p;
	*out = v;
	return true;
}

bool trailers(std::string_view text, size_t i)
{
	return text.find_first_not_of(" \t\n", i) == std::string_view::npos;
}

bool expect_int(std::string_view text, int *out)
{
	size_t i = 0;
	while (i < text.size() && blank(text[i]))
		i++;
	long long v;
	if (!number(text, &i, INT_MIN, INT_MAX, &v) || !trailers(text, i))
		return false;
	*out = static_cast<int>(v);
	return true;
}

bool expect_pmqos(std::string_view text, int *value, int *id)
{
	size_t i = 0;
	while (i < text.size() && blank(text[i]))
		i++;
	long long v, n;
	if (!number(text, &i, INT_MIN, INT_MAX, &v))
		return false;
	size_t gap = i;
	while (i < text.size() && blank(text[i]))
		i++;
	if (i == gap || text.substr(i, 2) != "id")
		return false;
	i += 2;
	if (i < text.size() && (text[i] == '+' || text[i] == '-'))
		return false;
	if (!number(text, &i, 0, INT_MAX, &n) || !trailers(text, i))
		return false;
	*value = static_cast<int>(v);
	*id = static_cast<int>(n);
	return true;
}

void check_parsers(std::string_view text)
{
	int a = 7, b = 7;
	bool ok = expect_int(text, &a);
	FUZZ_CHECK(devsim_parse_int(text, &b) == ok);
	FUZZ_CHECK(!ok || a == b);
	int v1 = 7, id1 = 7, v2 = 7, id2 = 7;
	ok = expect_pmqos(text, &v1, &id1);
	FUZZ_CHECK(devsim_parse_pmqos(text, &v2, &id2) == ok);
	FUZZ_CHECK(!ok || (v1 == v2 && id1 == id2));
}

} // namespace

// Input: records of one node byte, one length byte and that many text bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static devsim_model *m = new devsim_model;
	FUZZ_CHECK(devsim_model_init(m) == 0);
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
		if (ret == 0 && e->kind == DEVSIM_INT && expect_int(text, &n))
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
