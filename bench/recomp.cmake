qelt_bench(recomp qelt_recomp)
qelt_translated_code(bench_recomp)
