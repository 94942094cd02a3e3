/* A native module for the interpreter's tests: text in, a new text out, and "Delete" frees it. */
#include <stdlib.h>
#include <string.h>

static int g_live = 0;

static char* Copy(const char* text)
{
    size_t n = strlen(text);
#ifdef VELISTO_NO_DELETE
    /* Nobody can give the text back, so it lives in a buffer of the module's own. */
    static char kept[256];
    char* out = n < sizeof kept ? kept : NULL;
#else
    char* out = malloc(n + 1);
#endif
    if (!out) return NULL;
    memcpy(out, text, n + 1);
    ++g_live;
    return out;
}

const char* Reverse(const char* text)
{
    char* out = Copy(text);
    if (!out) return NULL;
    size_t n = strlen(out);
    for (size_t i = 0; i < n / 2; ++i) {
        char c = out[i];
        out[i] = out[n - 1 - i];
        out[n - 1 - i] = c;
    }
    return out;
}

const char* Nothing(const char* text)
{
    (void)text;
    return NULL;
}

/* How many returned texts were not given back yet. */
const char* Live(const char* text)
{
    static char digits[16];
    char* out;
    (void)text;
    out = digits + sizeof digits - 1;
    *out = '\0';
    int value = g_live;
    do {
        *--out = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    return Copy(out);
}

#ifndef VELISTO_NO_DELETE
void Delete(const char* text)
{
    if (!text) return;
    --g_live;
    free((void*)text);
}
#endif
