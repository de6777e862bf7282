# Writes THIRD-PARTY-NOTICES.txt beside the program: the copyright and licence
# texts of the Debian packages of the libraries the program links (its NEEDED
# entries) and of the header-only libraries compiled into it, then those of the
# npm packages the embedded pages carry.
#   cmake -DEXE=<program> -DOUT=<notices file> -DNPM=<npm notices> -DHEADERS=<h1;h2> -P write-notices.cmake

function(package_of path out)
  set(candidates ${path})
  file(REAL_PATH ${path} real)
  list(APPEND candidates ${real})
  foreach(p IN LISTS path real)
    # Merged /usr: the package database may name either spelling.
    if(p MATCHES "^/usr(/.*)$")
      list(APPEND candidates ${CMAKE_MATCH_1})
    else()
      list(APPEND candidates /usr${p})
    endif()
  endforeach()
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND dpkg-query -S ${candidate} OUTPUT_VARIABLE owner
                    RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND owner MATCHES "^([^:,]+)")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no package owns ${path}: its licence cannot go into the notices")
endfunction()

execute_process(COMMAND readelf -d ${EXE} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ldd ${EXE} OUTPUT_VARIABLE resolved COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")

set(packages)
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[(.+)\\]" "\\1" soname "${entry}")
  string(REPLACE "+" "\\+" pattern "${soname}")
  string(REPLACE "." "\\." pattern "${pattern}")
  if(NOT resolved MATCHES "${pattern} => ([^ \n]+)")
    message(FATAL_ERROR "${soname} is not found where the program would load it")
  endif()
  package_of(${CMAKE_MATCH_1} package)
  list(APPEND packages ${package})
endforeach()
foreach(header IN LISTS HEADERS)
  package_of(${header} package)
  list(APPEND packages ${package})
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)

set(text "Vantrel is built with the open source software below. Each part's copyright\n")
string(APPEND text "and licence notice follows, as its authors ask.\n\n")
set(sections)
foreach(package IN LISTS packages)
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE version
                  COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND text "  ${package} ${version}\n")
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${package} has no ${copyright}")
  endif()
  file(READ ${copyright} notice)
  string(APPEND sections "${package} ${version}\n\n${notice}\n"
         "------------------------------------------------------------------------\n\n")
endforeach()
file(READ ${NPM} npm)
string(APPEND text "  and, in its pages, the npm packages at the end.\n\n"
       "------------------------------------------------------------------------\n\n"
       "${sections}${npm}")
file(WRITE ${OUT}.part "${text}")
file(RENAME ${OUT}.part ${OUT})
