# The subsystems in build order. Each is one object library whose sources are
# every .cpp under its directories; object libraries keep the start-up
# registrations of every translation unit (options, archivers, tables) in the
# final binaries. A subsystem links only the ones before it.
set(VORN_SUBSYSTEMS foundations service numeric optimization glm sparse_glm gaussian_process engine)

set(VORN_DIRS_foundations base n_array linear_algebra math_backend serialization)
set(VORN_DIRS_service computation_server/application computation_server/service computation_server/protocol)
set(VORN_DIRS_numeric numeric statistics sparse_grid)
set(VORN_DIRS_optimization optimization trust_region constrained_trust_region programming)
set(VORN_DIRS_glm model glm/algorithm glm/regularizer glm/model glm/objective glm/bayesian)
set(VORN_DIRS_sparse_glm glm/sparse_model glm/sparse_objective glm/sparse_optimization)
set(VORN_DIRS_gaussian_process gaussian_process)
set(VORN_DIRS_engine computation_server/engine)

set(VORN_DEPS_foundations "")
set(VORN_DEPS_service foundations)
set(VORN_DEPS_numeric foundations)
set(VORN_DEPS_optimization foundations numeric)
set(VORN_DEPS_glm foundations numeric optimization)
set(VORN_DEPS_sparse_glm foundations optimization glm)
set(VORN_DEPS_gaussian_process foundations numeric optimization)
set(VORN_DEPS_engine foundations service numeric optimization glm sparse_glm gaussian_process)

# vorn_subsystem_closure(<out> <subsystem>): the subsystem and all it needs,
# in build order.
function(vorn_subsystem_closure out subsystem)
  set(result "")
  foreach(s IN LISTS VORN_DEPS_${subsystem})
    vorn_subsystem_closure(sub ${s})
    list(APPEND result ${sub})
  endforeach()
  list(APPEND result ${subsystem})
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# vorn_subsystem_of(<out> <relative path under src or test>)
function(vorn_subsystem_of out path)
  set(best "")
  set(best_length 0)
  foreach(s IN LISTS VORN_SUBSYSTEMS)
    foreach(d IN LISTS VORN_DIRS_${s})
      string(LENGTH "${d}" n)
      if((path STREQUAL d OR path MATCHES "^${d}/") AND n GREATER best_length)
        set(best ${s})
        set(best_length ${n})
      endif()
    endforeach()
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

# vorn_link_subsystems(<target> <subsystem>): links the objects and usage
# requirements of the subsystem and everything below it into an executable.
function(vorn_link_subsystems target subsystem)
  vorn_subsystem_closure(closure ${subsystem})
  foreach(s IN LISTS closure)
    target_link_libraries(${target} PRIVATE vorn_${s})
  endforeach()
endfunction()
