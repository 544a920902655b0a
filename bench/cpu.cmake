qelt_bench(cpu qelt_cpu qelt_recomp_code)
