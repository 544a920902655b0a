qelt_bench(heap qelt_host qelt_recomp_code)
