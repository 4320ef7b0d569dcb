/* A qemu TCG plugin that counts the guest instructions a program executes, for measuring what
 * an emulated second costs on the handheld's CPU:
 *
 *   qemu-arm -plugin insn_count.so,out=FILE[,profile=FILE2] ... program
 *
 * writes the count as one decimal number to FILE when the program ends; with profile=, also
 * one line per translated block to FILE2: its guest address and the instructions it ran
 * (bench/arm/profile.sh turns that into a table by function); with icache=FILE3, the
 * number of instruction-cache line fills that a 16 KB instruction cache like the handheld's
 * (ARM920T: 32-byte lines, 64-way sets, round-robin replacement) would take for the code run. Every translated block
 * adds its instruction count to one counter each time it runs (an inline add, no call), which
 * is exact for blocks that run to their end; the programs measured are single-threaded.
 *
 * Debian ships no plugin header, so the few plugin calls used are declared here as the plugin
 * API of qemu 7 and later defines them. */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
typedef struct qemu_info_t qemu_info_t;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 = 0 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS = 0 };

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb,
                                    void* userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t insns;
static char out_path[4096];
static char profile_path[4096];
static char icache_path[4096];

/* The instruction cache: 8 sets of 64 lines of 32 bytes; a block's code (4 bytes per ARM
 * instruction) is looked up line by line each time the block runs. */
enum { LINE_SHIFT = 5, SETS = 8, WAYS = 64 };
static uint32_t tags[SETS][WAYS];
static uint8_t valid[SETS][WAYS];
static uint8_t victim[SETS];
static uint64_t fills;

static void fetch_line(uint32_t line) {
    const unsigned set = line % SETS;
    for (int w = 0; w < WAYS; w++)
        if (valid[set][w] && tags[set][w] == line) return;
    const unsigned w = victim[set];
    victim[set] = (uint8_t)((w + 1) % WAYS);
    tags[set][w] = line;
    valid[set][w] = 1;
    fills++;
}

/* Profile: one record per translated block, kept in a list of fixed-size chunks. */
struct block {
    uint64_t vaddr, n_insns, runs;
};
enum { CHUNK = 4096 };
struct chunk {
    struct chunk* next;
    int used;
    struct block b[CHUNK];
};
static struct chunk* chunks;

static void on_block(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    const struct block* b = userdata;
    const uint32_t first = (uint32_t)(b->vaddr >> LINE_SHIFT);
    const uint32_t last = (uint32_t)((b->vaddr + 4 * b->n_insns - 1) >> LINE_SHIFT);
    for (uint32_t line = first; line <= last; line++) fetch_line(line);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &insns, n);
    if (!profile_path[0] && !icache_path[0]) return;
    if (!chunks || chunks->used == CHUNK) {
        struct chunk* c = calloc(1, sizeof *c);
        if (!c) return;
        c->next = chunks;
        chunks = c;
    }
    struct block* b = &chunks->b[chunks->used++];
    b->vaddr = qemu_plugin_tb_vaddr(tb);
    b->n_insns = n;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->runs, 1);
    if (icache_path[0])
        qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS, b);
}

static void on_end(qemu_plugin_id_t id, void* userdata) {
    (void)id;
    (void)userdata;
    FILE* f = out_path[0] ? fopen(out_path, "w") : stderr;
    if (!f) return;
    fprintf(f, "%" PRIu64 "\n", insns);
    if (f != stderr) fclose(f);
    FILE* ic = icache_path[0] ? fopen(icache_path, "w") : NULL;
    if (ic) {
        fprintf(ic, "%" PRIu64 "\n", fills);
        fclose(ic);
    }
    FILE* p = profile_path[0] ? fopen(profile_path, "w") : NULL;
    if (!p) return;
    for (struct chunk* c = chunks; c; c = c->next)
        for (int i = 0; i < c->used; i++)
            if (c->b[i].runs)
                fprintf(p, "%" PRIx64 " %" PRIu64 "\n", c->b[i].vaddr, c->b[i].runs * c->b[i].n_insns);
    fclose(p);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info,
                                                               int argc, char** argv) {
    (void)info;
    for (int i = 0; i < argc; i++)
        if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof out_path)
            strcpy(out_path, argv[i] + 4);
        else if (strncmp(argv[i], "profile=", 8) == 0 && strlen(argv[i] + 8) < sizeof profile_path)
            strcpy(profile_path, argv[i] + 8);
        else if (strncmp(argv[i], "icache=", 7) == 0 && strlen(argv[i] + 7) < sizeof icache_path)
            strcpy(icache_path, argv[i] + 7);
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_end, NULL);
    return 0;
}
