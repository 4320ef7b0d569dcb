/* A qemu TCG plugin that counts the guest instructions a program executes, for measuring what
 * an emulated second costs on the handheld's CPU:
 *
 *   qemu-arm -plugin insn_count.so,out=FILE[,profile=FILE2] ... program
 *
 * writes the count as one decimal number to FILE when the program ends; with profile=, also
 * one line per translated block to FILE2: its guest address and the instructions it ran
 * (bench/arm/profile.sh turns that into a table by function). Every translated block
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

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb,
                                    void* userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t insns;
static char out_path[4096];
static char profile_path[4096];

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

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &insns, n);
    if (!profile_path[0]) return;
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
}

static void on_end(qemu_plugin_id_t id, void* userdata) {
    (void)id;
    (void)userdata;
    FILE* f = out_path[0] ? fopen(out_path, "w") : stderr;
    if (!f) return;
    fprintf(f, "%" PRIu64 "\n", insns);
    if (f != stderr) fclose(f);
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
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_end, NULL);
    return 0;
}
