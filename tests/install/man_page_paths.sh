# shellcheck shell=bash
# man_page_paths.sh: sourced by install_test.sh and package_test.sh, not run.

# names_where_it_is ROOT TOP NAME: the manual page installed under ROOT TOP names, in its
# FILES, the one file called NAME installed there, by its path on the system it is for
# (without ROOT, the staging tree or unpacked package; "" for a live install).
names_where_it_is() {
    local root=$1 top=$2 name=$3 page at named
    page=$(find "$root$top" -name tavnik.1.gz)
    at=$(find "$root$top" -name "$name" -not -type d)
    at=${at#"$root"}
    named=$(zcat "$page" | sed -n '/^\.SH FILES/,/^\.SH /s/^\.I //p' | sed 's/\\-/-/g; s/\\://g' |
        grep "/$name\$")
    echo "  the page names ${named:-nothing}; the install has ${at:-nothing}"
    [ -n "$at" ] && [ "$named" = "$at" ]
}
