;;; vemtool.el --- vemtool lsp for appdbvem's data files, through eglot -*- lexical-binding: t -*-

;; Load it from init.el:
;;
;;   (load "/path/to/editors/emacs/vemtool.el")
;;
;; A "*.dat" file beside an appdbvem.ini, or named f_app_db.dat, and
;; appdbvem.ini itself open in `appdb-data-mode', and eglot starts
;; "vemtool lsp" for them (Emacs 29 has eglot; older ones take it from
;; GNU ELPA). Set `vemtool-all-dat-files' to serve every "*.dat" file, and
;; `vemtool-program' where vemtool is not on the PATH.

(require 'eglot)

(defgroup vemtool nil "Checking appdbvem's data files with vemtool lsp." :group 'tools)

(defcustom vemtool-program "vemtool"
  "The vemtool program." :type 'string)

(defcustom vemtool-all-dat-files nil
  "Serve every \"*.dat\" file, not only those beside an appdbvem.ini." :type 'boolean)

(define-derived-mode appdb-data-mode text-mode "AppDB"
  "Major mode for appdbvem's data files and appdbvem.ini.")

(defun vemtool--data-file-p ()
  "True for a data file that vemtool lsp should serve."
  (and buffer-file-name
       (string-match-p "\\.dat\\'" buffer-file-name)
       (or vemtool-all-dat-files
           (file-exists-p (expand-file-name "appdbvem.ini"
                                            (file-name-directory buffer-file-name))))))

(add-to-list 'auto-mode-alist '("/appdbvem\\.ini\\'" . appdb-data-mode))
(add-to-list 'auto-mode-alist '("/f_app_db\\.dat\\'" . appdb-data-mode))
(add-to-list 'magic-fallback-mode-alist '(vemtool--data-file-p . appdb-data-mode))
(add-to-list 'eglot-server-programs
             `(appdb-data-mode . ,(lambda (&rest _) (list vemtool-program "lsp"))))
(add-hook 'appdb-data-mode-hook #'eglot-ensure)

(provide 'vemtool)
;;; vemtool.el ends here
