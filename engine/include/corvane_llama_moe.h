/*
 * corvane_llama_moe: the engine library's whole public interface.
 *
 * Flat C, no structs, no exceptions: every export takes scalars, NUL-terminated
 * UTF-8 strings and caller-owned buffers. The engine never keeps a pointer it
 * was given.
 *
 * Thread safety: any thread may call any export. Exports that touch models,
 * contexts or turn state serialise on one process-wide mutex; cv_g72_13 (stop),
 * cv_g72_16 (live statistics), the elastic-tier pair, cv_g72_22, cv_g72_24 and
 * cv_g72_25 take no lock and may be called while another export runs.
 *
 * Results (int32_t): 0 success; negative values are failure classes:
 *   -1  bad arguments (null pointer, count or capacity not positive), or for a
 *       turn export no main model/context
 *   -2  load exports: model file not loadable; turn start: no message or stopped
 *       during prefill; step/finishing exports: no turn ready
 *   -3  load exports: context not created; turn start: prompt gave no tokens
 *   -4  turn start: tokenisation into the buffer failed
 *   -17 turn start refused by the prompt guard
 *   -(r)-10  a decode failed with library code r (-12 is a stop)
 * The step exports return a positive value while more text follows; cv_g72_05
 * returns the channel mode (0 direct, 1 one, 2 two, 3 four channels).
 *
 * Statistics: the last argument of a reporting export is a caller-owned array
 * of doubles of the fixed length named in its comment. Counts are doubles,
 * byte quantities MiB, times milliseconds.
 *
 * Text out: short texts (description, cue) are NUL-terminated and cut to
 * capacity - 1 bytes. Generated text is (buffer, capacity, *out_len) without a
 * NUL and may end inside a UTF-8 sequence; the caller joins the pieces.
 */
#ifndef CORVANE_LLAMA_MOE_H
#define CORVANE_LLAMA_MOE_H

#include <stdint.h>

#if defined(CORVANE_LLAMA_MOE_BUILD)
#  define CV_API __attribute__((visibility("default")))
#else
#  define CV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Slab budget of the expert cache for the next cv_g72_02, in MiB:
 * below 1 stores 0 (the cache picks its default), above 8192 stores 8192. */
CV_API void cv_g72_01(int32_t mib);

/* Loads the main model (replacing the previous one, which is freed first).
 * n_ctx is raised to 4096; n_threads <= 0 means automatic (at most 8), else at
 * most 16. offload_mode 1 streams experts when the model has any, 2 only when
 * they total at least 1200 MiB, anything else never. desc_out may be null.
 * stats: double[12] (load_stats). 0, -1, -2 (not loadable), -3 (no context). */
CV_API int32_t cv_g72_02(const char *gguf_path, int32_t n_ctx, int32_t n_threads, int32_t offload_mode,
                         char *desc_out, int32_t desc_cap, double *stats);

/* Loads the secondary (draft/cue) model on the CPU; n_ctx raised to 2048.
 * stats: double[8] (secondary_load_stats). Results as cv_g72_02. */
CV_API int32_t cv_g72_03(const char *gguf_path, int32_t n_ctx, int32_t n_threads,
                         char *desc_out, int32_t desc_cap, double *stats);

/* Frees the secondary model; harmless when none is loaded. */
CV_API void cv_g72_04(void);

/* Analyses a prompt (works without a model). codes_out: uint32_t[8];
 * stats: double[10] (stage_stats). Returns the channel mode, or -1. */
CV_API int32_t cv_g72_05(const char *prompt, int32_t max_cue_tokens, int32_t reserved,
                         char *cue_out, int32_t cue_cap, uint32_t *codes_out, double *stats);

/* Starts a turn from roles/contents (items separated by byte 0x1F).
 * stats: double[8] (prefill_stats). */
CV_API int32_t cv_g72_06(const char *roles, const char *contents, int32_t n_msgs, const char *cue,
                         int32_t mode, float temperature, int32_t max_tokens, double *stats);
/* cv_g72_06 with no cue and mode 1. */
CV_API int32_t cv_g72_07(const char *roles, const char *contents, int32_t n_msgs,
                         float temperature, int32_t max_tokens, double *stats);

/* One streaming step. stats: double[8], may be null. */
CV_API int32_t cv_g72_08(char *buf, int32_t cap, int32_t *out_len, double *stats);
/* One streaming step. stats: double[10] (step_stats). */
CV_API int32_t cv_g72_08_v2(char *buf, int32_t cap, int32_t *out_len, double *stats);
/* The same function as cv_g72_08_v2. */
CV_API int32_t cv_g72_09(char *buf, int32_t cap, int32_t *out_len, double *stats);

/* Finishes the running turn in one call. stats: double[12] (burst_stats). */
CV_API int32_t cv_g72_10(char *buf, int32_t cap, int32_t *out_len, double *stats);

/* Parallel branch continuations. stats_a: double[8]; stats_b: double[12]. */
CV_API int32_t cv_g72_11(const char *roles, const char *contents, int32_t n_msgs, const char *cue,
                         float temperature, int32_t max_tokens, char *out, int32_t out_cap,
                         int32_t *out_len, double *stats_a, double *stats_b);

/* Logits probe: prefills text alone in the main context, ending any pending
 * turn, and copies min(cap, vocabulary size) next-token logits to logits_out.
 * stats: double[6], written only on success. Returns the count, -1, -2 (no
 * tokens, or a stop was pending; the stop is used up), -3, or -(r)-10. */
CV_API int32_t cv_g72_12(const char *text, float *logits_out, int32_t cap, double *stats);

/* Requests a stop of the running call; takes no lock. */
CV_API void cv_g72_13(void);

/* Clears the main KV cache, history, answer text and expert cache, and ends a
 * pending turn. */
CV_API void cv_g72_14(void);

/* Frees the main model, its context and sampler, and closes the expert stream. */
CV_API void cv_g72_15(void);

/* Live statistics without the lock; out: double[8] (live_stats), may be null. */
CV_API void cv_g72_16(double *out);

/* Elastic tier (0..3) and width (1..256); no lock. set returns 0, or -1 with
 * nothing stored. */
CV_API int32_t cv_g72_19_get_elastic_tier(void);
CV_API int32_t cv_g72_19_set_elastic_tier(int32_t tier, int32_t width);

/* Clears the main KV cache and history, resets the position and drops the
 * pending token; keeps the answer text and the expert cache. */
CV_API void cv_g72_20_reset_kv(void);

/* Speculative burst with a spool file (spool_path may be null or "").
 * stats: double[12] (burst_stats). */
CV_API int32_t cv_g72_21_burst_spool_dlss(const char *spool_path, char *out, int32_t out_cap,
                                          int32_t *out_len, double *stats);

/* GPU layers for the next cv_g72_02 (negative: automatic); no lock. */
CV_API void cv_g72_22_set_gpu_layers(int32_t n);

/* Center-tap contrastive decoding. stats: double[10]. */
CV_API int32_t cv_g72_23_centertap_phantom_burst(const char *prompt, int32_t n_branch_sel, int32_t max_tokens,
                                                 float k, char *out, int32_t out_cap, int32_t *out_len,
                                                 double *stats);

/* Receives a center-tap answer while it is made, as pieces in order. */
typedef void (*cv_g72_text_piece_fn)(const char *piece, int32_t len, void *user);

/* cv_g72_23_centertap_phantom_burst that also hands each piece of the answer
 * to on_piece (with user) as soon as no later cut can take it back; the pieces
 * of a call that returns 0 join to exactly the out_len bytes it writes to out
 * (a stop keeps them too); a piece may end inside a UTF-8 character. on_piece
 * runs on the calling thread while the engine lock is held: it may call
 * cv_g72_13 and cv_g72_16, no locking export. on_piece may be null (then this
 * is cv_g72_23_centertap_phantom_burst). */
CV_API int32_t cv_g72_23_centertap_phantom_stream(const char *prompt, int32_t n_branch_sel, int32_t max_tokens,
                                                  float k, char *out, int32_t out_cap, int32_t *out_len,
                                                  double *stats, cv_g72_text_piece_fn on_piece, void *user);

/* Expert-stream statistics of the last turn; out: double[6], may be null; no lock. */
CV_API void cv_g72_24_last_moe_turn_stats(double *out);

/* Statistics of the last center-tap call; out: double[15], may be null; no lock. */
CV_API void cv_g72_25_centertap_vortex_stats(double *out);

/* The compute devices. running_out: the devices the main model's layers went
 * to, empty when it runs on the CPU alone or none is loaded; found_out: the
 * GPU devices the inference library found; both NUL-terminated, may be null.
 * stats: double[2]: layers on a device, the model's layers as the library
 * counts them (both 0 without a main model). 0, or -1 when stats is null. */
CV_API int32_t cv_g72_26_devices(char *running_out, int32_t running_cap, char *found_out, int32_t found_cap,
                                 double *stats);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_LLAMA_MOE_H */
